/*
 * Resolves the Automator workspace path from the environment on each call, with no caching.
 */
#include "core/workspace_path.h"

#include <filesystem>

#include "core/text.h"

namespace qv {

std::string automator_workspace_root_path() {
  if (auto v = get_env("QUORVIA_AUTOMATOR_WORKDIR"); v && !v->empty()) return *v;
  // With HOME unset the base is ".", so the result is relative to the working directory, for
  // example "./.local/share/quorvia/automator/work".
  const std::filesystem::path home = get_env("HOME").value_or(".");
#if defined(__APPLE__)
  return (home / "Library/Application Support/Quorvia/Automator/work").string();
#else
  std::filesystem::path base;
  if (auto x = get_env("XDG_DATA_HOME"); x && !x->empty())
    base = *x;
  else
    base = home / ".local/share";
  return (base / "quorvia/automator/work").string();
#endif
}

}  // namespace qv
