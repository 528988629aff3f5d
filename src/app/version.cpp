/*
 * Resolves the version by checking the environment first, then reading and trimming
 * automator_app/VERSION under a root, and falls back to "0.0.0" on any filesystem or read
 * exception.
 */
#include "app/version.h"

#include <filesystem>

#include "core/text.h"

namespace qv {

std::string get_version_from(const std::string& root) {
  if (auto v = get_env("AUTOMATOR_VERSION")) return *v;
  try {
    auto path = std::filesystem::path(root) / "automator_app" / "VERSION";
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) {
      std::string text = trim(read_file(path.string()));
      if (!text.empty()) return text;
    }
  } catch (...) {
  }
  return "0.0.0";
}

std::string get_version() { return get_version_from(installation_root()); }

}  // namespace qv
