/*
 * Tests fingerprinting of the page's static assets: fingerprint_static_assets copies app.js and
 * styles.css in a folder to names that carry the first 12 hex digits of each file's SHA-256, and
 * returns a map from each plain URL to its fingerprinted URL. rewrite_index_html then replaces
 * every occurrence of a mapped URL in the page. The tests also cover removal of older copies,
 * skipping of absent files, leaving an identical copy untouched, and keeping the copy in memory
 * when it cannot be written to the folder.
 */
#include "app/static_assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "core/errors.h"
#include "core/text.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace qv {
namespace {

using test::TempDir;

// app.js appears twice so the rewrite is shown to replace every occurrence, not only the first.
std::string index_html() {
  return "<link rel=\"stylesheet\" href=\"/static/styles.css\">\n"
         "<script src=\"/static/app.js\"></script><script src=\"/static/app.js\"></script>\n";
}

TEST(Fingerprint, CopiesNamedByDigestAndPageRewritten) {
  TempDir d;
  write_file((d.path() / "app.js").string(), "console.log('hi');\n");
  write_file((d.path() / "styles.css").string(), "body{color:red}\n");
  auto map = fingerprint_static_assets(d.str());
  std::string js_digest = sha256_hex("console.log('hi');\n").substr(0, 12);
  std::string css_digest = sha256_hex("body{color:red}\n").substr(0, 12);
  EXPECT_EQ(map.at("/static/app.js"), "/static/app." + js_digest + ".js");
  EXPECT_EQ(map.at("/static/styles.css"), "/static/styles." + css_digest + ".css");
  EXPECT_EQ(read_file((d.path() / ("app." + js_digest + ".js")).string()), "console.log('hi');\n");
  // The plain files stay beside their copies.
  EXPECT_TRUE(fs::exists(d.path() / "app.js"));
  EXPECT_TRUE(fs::exists(d.path() / "styles.css"));

  std::string page = rewrite_index_html(index_html(), map);
  EXPECT_EQ(page.find("/static/app.js"), std::string::npos);
  std::regex script(R"(/static/app\.[0-9a-f]{12}\.js)");
  EXPECT_EQ(std::distance(std::sregex_iterator(page.begin(), page.end(), script), std::sregex_iterator()), 2);
  EXPECT_NE(page.find("/static/styles." + css_digest + ".css"), std::string::npos);
}

TEST(Fingerprint, MissingFilesAreSkipped) {
  TempDir d;
  write_file((d.path() / "app.js").string(), "x");
  auto map = fingerprint_static_assets(d.str());
  EXPECT_EQ(map.size(), 1u);
  EXPECT_EQ(map.count("/static/styles.css"), 0u);
  // A URL with no entry in the map is left as it is.
  EXPECT_EQ(rewrite_index_html("/static/styles.css", map), "/static/styles.css");
}

TEST(Fingerprint, ChangedScriptReplacesOldCopyAndKeepsOtherFiles) {
  TempDir d;
  write_file((d.path() / "app.js").string(), "v1");
  auto first = fingerprint_static_assets(d.str());
  // substr(8) drops the "/static/" prefix, leaving the copy's file name.
  std::string old_copy = first.at("/static/app.js").substr(8);
  write_file((d.path() / "app.min.js").string(), "min");
  // Of these, app.deadbeef.js is removed on the next run while app.min.js, the upper-case name and
  // app.abc.js are kept, as checked below.
  write_file((d.path() / "app.deadbeef.js").string(), "stale");
  write_file((d.path() / "app.DEADBEEF.js").string(), "upper case is not ours");
  write_file((d.path() / "app.abc.js").string(), "too short");
  write_file((d.path() / "styles.0123456789ab.css").string(), "stale css without plain file");

  write_file((d.path() / "app.js").string(), "v2");
  auto second = fingerprint_static_assets(d.str());
  std::string new_copy = second.at("/static/app.js").substr(8);
  EXPECT_NE(old_copy, new_copy);
  EXPECT_FALSE(fs::exists(d.path() / old_copy));
  EXPECT_TRUE(fs::exists(d.path() / new_copy));
  EXPECT_FALSE(fs::exists(d.path() / "app.deadbeef.js"));
  EXPECT_TRUE(fs::exists(d.path() / "app.min.js"));
  EXPECT_TRUE(fs::exists(d.path() / "app.DEADBEEF.js"));
  EXPECT_TRUE(fs::exists(d.path() / "app.abc.js"));
  EXPECT_TRUE(fs::exists(d.path() / "app.js"));
  // Without styles.css nothing is fingerprinted or cleaned for it.
  EXPECT_TRUE(fs::exists(d.path() / "styles.0123456789ab.css"));
}

TEST(Fingerprint, IdenticalCopyIsNotRewritten) {
  TempDir d;
  write_file((d.path() / "styles.css").string(), "a{}");
  auto map = fingerprint_static_assets(d.str());
  fs::path copy = d.path() / map.at("/static/styles.css").substr(8);
  auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(5);
  // Backdating the copy by five hours and seeing the same time afterwards proves the second run
  // did not write it again.
  fs::last_write_time(copy, old_time);
  fingerprint_static_assets(d.str());
  EXPECT_EQ(fs::last_write_time(copy), old_time);
}

TEST(Fingerprint, CleanupNeverThrowsOnMissingFolder) {
  // A missing folder yields a count of 0 instead of an exception.
  EXPECT_EQ(cleanup_old_fingerprints("/nonexistent/qv/static", "app.js", "app.0123456789ab.js"), 0);
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

TEST(Fingerprint, UnwritableCopyGoesToMemoryWhenAllowed) {
  test::TempDir d;
  write_file((d.path() / "app.js").string(), "v1");
  std::string digest = sha256_hex("v1").substr(0, 12);
  // A folder in the copy's place makes the write fail as a read-only folder would.
  std::filesystem::create_directories(d.path() / ("app." + digest + ".js"));
  // Without a memory store the failed write throws Error.
  EXPECT_THROW(fingerprint_static_assets(d.str()), Error);
  InMemoryAssets memory;
  // With an InMemoryAssets store the copy goes into memory under its file name, and the map still
  // points at the fingerprinted URL.
  auto map = fingerprint_static_assets(d.str(), &memory);
  EXPECT_EQ(map.at("/static/app.js"), "/static/app." + digest + ".js");
  ASSERT_EQ(memory.size(), 1u);
  EXPECT_EQ(memory.at("app." + digest + ".js"), "v1");
}

}  // namespace
}  // namespace qv
