/*
 * Tests the automator's workspace folder: where its root comes from (QUORVIA_AUTOMATOR_WORKDIR,
 * else XDG_DATA_HOME, else HOME), and the name form of session folders, a prefix plus underscore
 * and eight lowercase hex digits. It also tests pruning, which removes only session-named folders
 * whose age passes a limit lying between 47 and 49 hours. Pruning a missing root returns zero.
 */
#include "app/workspace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "temp_dir.h"

namespace fs = std::filesystem;

namespace qv {
namespace {

using test::ScopedEnv;
using test::TempDir;

TEST(Workspace, RootFromEnvironmentInOrder) {
  TempDir d;
  {
    ScopedEnv w("QUORVIA_AUTOMATOR_WORKDIR", (d.path() / "explicit").string());
    EXPECT_EQ(workspace_root(), (d.path() / "explicit").string());
    // workspace_root is also expected to create the folder it returns.
    EXPECT_TRUE(fs::is_directory(d.path() / "explicit"));
  }
  {
    // An empty workdir variable falls through to XDG_DATA_HOME, below which quorvia/automator/work
    // is appended.
    ScopedEnv w("QUORVIA_AUTOMATOR_WORKDIR", std::string());
    ScopedEnv x("XDG_DATA_HOME", (d.path() / "xdg").string());
    EXPECT_EQ(workspace_root_path(), (d.path() / "xdg/quorvia/automator/work").string());
  }
  {
    ScopedEnv w("QUORVIA_AUTOMATOR_WORKDIR", std::nullopt);
    ScopedEnv x("XDG_DATA_HOME", std::nullopt);
    ScopedEnv h("HOME", d.str());
    // With neither variable set, HOME/.local/share takes the place of the XDG folder.
    EXPECT_EQ(workspace_root_path(), (d.path() / ".local/share/quorvia/automator/work").string());
  }
}

TEST(Workspace, SessionFolderNameForm) {
  TempDir d;
  ScopedEnv w("QUORVIA_AUTOMATOR_WORKDIR", d.str());
  std::string a = new_session_dir("upload");
  std::string b = new_session_dir("import");
  // The prefix is the argument as given; the suffix is eight lowercase hex digits.
  EXPECT_TRUE(std::regex_match(fs::path(a).filename().string(), std::regex("upload_[0-9a-f]{8}")));
  EXPECT_TRUE(std::regex_match(fs::path(b).filename().string(), std::regex("import_[0-9a-f]{8}")));
  EXPECT_EQ(fs::path(a).parent_path(), d.path());
  EXPECT_TRUE(fs::is_directory(a));

  // Uppercase hex, seven or nine digits, a name with no suffix and an empty prefix are all
  // refused.
  for (auto [name, ok] : std::vector<std::pair<std::string, bool>>{{"upload_0a1b2c3d", true},
                                                                    {"import_ffffffff", true},
                                                                    {"upload_0A1B2C3D", false},
                                                                    {"upload_0a1b2c3", false},
                                                                    {"upload_0a1b2c3d4", false},
                                                                    {"validate", false},
                                                                    {"_0a1b2c3d", false}})
    EXPECT_EQ(is_session_dir_name(name), ok) << name;
}

TEST(Workspace, PruneRemovesOnlyOldSessionFolders) {
  TempDir d;
  // 49 hours is past the pruning age and 47 hours within it, so the limit lies between the two.
  auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(49);
  auto young_time = fs::file_time_type::clock::now() - std::chrono::hours(47);
  auto make = [&](const std::string& name, fs::file_time_type t, bool file = false) {
    fs::path p = d.path() / name;
    if (file) {
      std::ofstream(p) << "x";
    } else {
      fs::create_directories(p / "inner");
      std::ofstream(p / "inner" / "f.yaml") << "a: 1";
    }
    // The time is set after the contents are written, because creating inner would refresh the
    // folder's modification time.
    fs::last_write_time(p, t);
  };
  make("upload_00000001", old_time);
  make("import_00000002", old_time);
  make("upload_00000003", young_time);
  make("validate", old_time);
  // The suffix holds g, which is not hex, so this is not a session name.
  make("notes_0000000g", old_time);
  // A plain file with a session name is kept: only folders are pruned.
  make("upload_00000004", old_time, /*file=*/true);
  // The return value counts removed folders, here the two old session folders.
  EXPECT_EQ(prune_workspace_sessions_in(d.str()), 2);
  EXPECT_FALSE(fs::exists(d.path() / "upload_00000001"));
  EXPECT_FALSE(fs::exists(d.path() / "import_00000002"));
  EXPECT_TRUE(fs::exists(d.path() / "upload_00000003"));
  EXPECT_TRUE(fs::exists(d.path() / "validate"));
  EXPECT_TRUE(fs::exists(d.path() / "notes_0000000g"));
  EXPECT_TRUE(fs::exists(d.path() / "upload_00000004"));
}

TEST(Workspace, PruneOfMissingRootIsQuiet) {
  // A root that does not exist prunes nothing and raises nothing.
  EXPECT_EQ(prune_workspace_sessions_in("/nonexistent/qv/work"), 0);
}

}  // namespace
}  // namespace qv
