/*
 * Finds and creates the workspace root, makes session folders named from a kind and a random hex
 * suffix, and deletes stale session folders. Pruning walks only the root's direct children, keeps
 * only real directories whose names match the session form, and removes those whose last write
 * time is older than max_age. Filesystem errors are swallowed at each level, so a bad child is
 * skipped and a bad root yields 0 instead of an exception.
 */
#include "app/workspace.h"

#include <filesystem>
#include <regex>

#include "core/text.h"
#include "core/workspace_path.h"

namespace fs = std::filesystem;

namespace qv {

std::string workspace_root_path() { return automator_workspace_root_path(); }

std::string workspace_root() {
  std::string root = workspace_root_path();
  fs::create_directories(root);
  return root;
}

std::string new_session_dir(const std::string& kind) {
  // Only the first 8 characters of uuid4_hex are kept, so the suffix has the 8-digit length that
  // is_session_dir_name requires.
  fs::path dir = fs::path(workspace_root()) / (kind + "_" + uuid4_hex().substr(0, 8));
  fs::create_directories(dir);
  return dir.string();
}

bool is_session_dir_name(const std::string& name) {
  static const std::regex form("^[A-Za-z]+_[0-9a-f]{8}$");
  return std::regex_match(name, form);
}

int prune_workspace_sessions_in(const std::string& root, std::chrono::seconds max_age) {
  int removed = 0;
  try {
    std::error_code ec;
    fs::directory_iterator it(root, ec), end;
    if (ec) return 0;
    auto now = fs::file_time_type::clock::now();
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      try {
        const fs::directory_entry& entry = *it;
        std::error_code e2;
        // Symlinks are rejected before the directory test, so remove_all never follows a link out
        // of the root.
        if (entry.is_symlink(e2) || !entry.is_directory(e2) || e2) continue;
        if (!is_session_dir_name(entry.path().filename().string())) continue;
        auto mtime = fs::last_write_time(entry.path(), e2);
        if (e2) continue;
        // With the default 48 hours, a folder last written 49 hours ago is removed and one written
        // 47 hours ago is kept.
        if (now - mtime > max_age) {
          fs::remove_all(entry.path(), e2);
          if (!e2) ++removed;
        }
      } catch (...) {
        // A child that cannot be inspected is skipped.
      }
    }
  } catch (...) {
  }
  return removed;
}

int prune_workspace_sessions(std::chrono::seconds max_age) {
  try {
    return prune_workspace_sessions_in(workspace_root(), max_age);
  } catch (...) {
    return 0;
  }
}

}  // namespace qv
