/*
 * Checks the order in which the version is chosen: a set AUTOMATOR_VERSION variable first, then
 * the trimmed automator_app/VERSION file below the given root, then "0.0.0".
 */
#include "app/version.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/text.h"
#include "temp_dir.h"

namespace qv {
namespace {

using test::ScopedEnv;
using test::TempDir;

TEST(Version, EnvironmentThenFileThenDefault) {
  TempDir d;
  std::filesystem::create_directories(d.path() / "automator_app");
  // The surrounding spaces and newline are expected to be trimmed away, giving "2.4.1".
  write_file((d.path() / "automator_app/VERSION").string(), "  2.4.1\n");
  {
    ScopedEnv v("AUTOMATOR_VERSION", "9.9.9-env");
    EXPECT_EQ(get_version_from(d.str()), "9.9.9-env");
  }
  {
    ScopedEnv v("AUTOMATOR_VERSION", std::string());  // set but empty still wins
    EXPECT_EQ(get_version_from(d.str()), "");
  }
  // Unsetting the variable for the rest of the test lets the file decide.
  ScopedEnv v("AUTOMATOR_VERSION", std::nullopt);
  EXPECT_EQ(get_version_from(d.str()), "2.4.1");
  // A file holding only whitespace falls back to the default, just as a missing file does.
  write_file((d.path() / "automator_app/VERSION").string(), " \n");
  EXPECT_EQ(get_version_from(d.str()), "0.0.0");
  std::filesystem::remove(d.path() / "automator_app/VERSION");
  EXPECT_EQ(get_version_from(d.str()), "0.0.0");
  // get_version without an argument takes its root from QUORVIA_HOME, so here it reads the same
  // folder.
  ScopedEnv home("QUORVIA_HOME", d.str());
  EXPECT_EQ(get_version(), "0.0.0");
}

}  // namespace
}  // namespace qv
