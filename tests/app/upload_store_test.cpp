/*
 * Tests upload storage. extract_upload_zip unpacks an archive into a session folder: YAML files go
 * flat into the folder, function-source folders keep their path, one configuration file is chosen
 * and returned, and unsafe paths, symlinked folders and entries that break a ZipLimits are
 * refused. store_upload checks an upload's type and content, stores it in a new session folder
 * under QUORVIA_AUTOMATOR_WORKDIR and prunes old sessions first. Archives come from build_zip;
 * with_declared_size rewrites an entry's size fields so its header understates the extracted size,
 * which exercises the checks made while inflating, not only those made from the headers.
 */
#include "app/upload_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "app/workspace.h"
#include "core/text.h"
#include "engine/udf_source_folder.h"
#include "temp_dir.h"
#include "zip_builder.h"

namespace fs = std::filesystem;

namespace qv {
namespace {

using test::build_zip;
using test::ScopedEnv;
using test::TempDir;

// The list is sorted so whole trees can be compared as vectors whatever order the directory walk
// yields.
std::vector<std::string> files_under(const fs::path& root) {
  std::vector<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), root).string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ZipExtraction, YamlFlatFunctionSourcesKeptAndBackupWins) {
  TempDir d;
  std::string zip = build_zip({{"cfg/tables-list.yaml", "a: 1\n"},
                               {"backup_sales.yaml", "b: 2\n"},
                               {"udf-7/Rules.java", "class Rules {}"},
                               {"docs/readme.txt", "ignored"}});
  auto config = extract_upload_zip(zip, d.str());
  ASSERT_TRUE(config);
  // The return value is the full path of the chosen configuration file.
  EXPECT_EQ(fs::path(*config).filename(), "backup_sales.yaml");
  EXPECT_EQ(files_under(d.path()),
            (std::vector<std::string>{"backup_sales.yaml", "tables-list.yaml", "udf-7/Rules.java"}));
  EXPECT_EQ(read_file((d.path() / "udf-7/Rules.java").string()), "class Rules {}");
}

TEST(ZipExtraction, ConfigurationChoiceOrder) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> entries;
    std::optional<std::string> config;
  };
  // Worked cases: without a backup the first YAML entry wins, .yml included; among backups
  // x/backup_b.YAML wins and the extension's case is ignored; agents-config and global-config
  // files are never chosen, in any case; __MACOSX and "._" entries are ignored; no YAML gives
  // nullopt.
  std::vector<Case> cases = {
      {{{"first.yml", "1"}, {"second.yaml", "2"}}, "first.yml"},
      {{{"backup_a.yaml", "1"}, {"plain.yaml", "2"}, {"x/backup_b.YAML", "3"}}, "backup_b.YAML"},
      {{{"agents-config.yaml", "1"}, {"global-config.yaml", "2"}}, std::nullopt},
      {{{"pipeline/AGENTS-CONFIG.yaml", "1"}, {"real.yaml", "2"}}, "real.yaml"},
      {{{"__MACOSX/x.yaml", "1"}, {"dir/._hidden.yaml", "2"}}, std::nullopt},
      {{{"notes.txt", "1"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir d;
    auto config = extract_upload_zip(build_zip(c.entries), d.str());
    ASSERT_EQ(config.has_value(), c.config.has_value()) << c.entries.front().first;
    if (config) EXPECT_EQ(fs::path(*config).filename().string(), *c.config);
  }
}

TEST(ZipExtraction, SameNameLaterEntryOverwrites) {
  TempDir d;
  // YAML files are flattened, so two entries named t.yaml land on the same path and the later
  // one's content stays.
  auto config = extract_upload_zip(build_zip({{"a/t.yaml", "first"}, {"b/t.yaml", "second"}}), d.str());
  ASSERT_TRUE(config);
  EXPECT_EQ(read_file(*config), "second");
}

TEST(ZipExtraction, NothingIsWrittenOutsideTheFolder) {
  TempDir outer;
  fs::path dest = outer.path() / "session";
  fs::create_directories(dest);
  // The escaping, absolute, backslashed and dot-segment entries are dropped without failing the
  // extraction, while the safe ones are still written.
  std::string zip = build_zip({{"../udf-1/Escape.java", "x"},
                               {"/tmp/udf-abs/Abs.java", "x"},
                               {"udf-2/..\\..\\Back.java", "x"},
                               {"udf-3/./Dot.java", "x"},
                               {"ok/udf-4/Fine.kt", "fine"},
                               {"t.yaml", "a: 1"}});
  auto config = extract_upload_zip(zip, dest.string());
  ASSERT_TRUE(config);
  EXPECT_EQ(files_under(outer.path()), (std::vector<std::string>{"session/ok/udf-4/Fine.kt", "session/t.yaml"}));
  EXPECT_FALSE(fs::exists("/tmp/udf-abs/Abs.java"));
}

TEST(ZipExtraction, SymlinkedFolderIsNotFollowed) {
  TempDir outer;
  fs::path dest = outer.path() / "session";
  fs::create_directories(dest);
  fs::create_directories(outer.path() / "elsewhere");
  fs::create_directory_symlink(outer.path() / "elsewhere", dest / "udf-9");
  // A symlink in place of a function-source folder makes extraction throw instead of writing
  // through it.
  EXPECT_THROW(extract_upload_zip(build_zip({{"udf-9/Evil.java", "x"}}), dest.string()), Error);
  EXPECT_FALSE(fs::exists(outer.path() / "elsewhere/Evil.java"));
}

// The archive with the uncompressed size of one entry rewritten, in its
// local header and in the central directory: a size that lies.
std::string with_declared_size(std::string zip, const std::string& name, std::uint32_t size) {
  // Reads a little-endian 16-bit field at the given offset.
  auto u16 = [&](size_t at) { return static_cast<size_t>(static_cast<unsigned char>(zip[at])) |
                                     static_cast<size_t>(static_cast<unsigned char>(zip[at + 1])) << 8; };
  // Walks each central directory header by its ZIP signature.
  for (size_t at = zip.find("PK\x01\x02"); at != std::string::npos; at = zip.find("PK\x01\x02", at + 4)) {
    // In a central directory header the name starts at offset 46, with its length at offset 28.
    if (zip.compare(at + 46, u16(at + 28), name) != 0) continue;
    // The 32-bit offset of the entry's local header is at offset 42, read as two 16-bit halves.
    size_t local = u16(at + 42) | u16(at + 44) << 16;
    // The uncompressed size is at offset 24 in the central header and at offset 22 in the local
    // header; both are rewritten so the two agree.
    std::memcpy(&zip[at + 24], &size, 4);
    std::memcpy(&zip[local + 22], &size, 4);
    return zip;
  }
  // A name not in the archive throws, so a typo in a test fails loudly rather than leaving the
  // size unchanged.
  throw std::runtime_error("no entry " + name);
}

// Text that deflate cannot shrink much.
std::string noise(size_t n) {
  std::string s(n, '\0');
  std::uint32_t x = 2463534242u;
  for (auto& c : s) {
    // Xorshift steps: a fixed seed makes the same text on every run.
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    // Only lowercase letters, in no pattern deflate can exploit.
    c = static_cast<char>('a' + x % 26);
  }
  return s;
}

TEST(ZipExtraction, LimitsFromDeclaredAndFromRealSizesNameTheEntry) {
  const std::string zeros(3u << 20, '\0');  // 3 MiB that deflate into about 3 KiB
  // Entries that are fine come first: whatever they wrote must go again.
  const std::vector<std::pair<std::string, std::string>> fine = {{"t.yaml", "a: 1\n"},
                                                                 {"lib/udf-0/Ok.java", "class Ok {}"}};
  // The failing entries always come after the fine ones, so the check below that dest ends empty
  // proves already written files are removed again.
  auto archive = [&](std::vector<std::pair<std::string, std::string>> more) {
    auto all = fine;
    all.insert(all.end(), more.begin(), more.end());
    return build_zip(all);
  };
  ZipLimits small;
  small.max_entry_bytes = 4000;
  small.max_total_bytes = 6000;
  small.max_ratio = 10;
  // Entries below 1000 bytes are not held to the ratio, as the passing archive below shows for a
  // 900-byte file of zeros.
  small.ratio_floor_bytes = 1000;
  ZipLimits few;
  few.max_entries = 3;
  ZipLimits no_ratio;
  no_ratio.max_ratio = 1u << 30;
  struct Case {
    const char* what;
    std::string zip;
    ZipLimits limits;
    std::string message;
  };
  // Worked cases: 2 fine entries plus 2 more make 4, over 3; 5000 bytes pass 4000; A's 3000 plus
  // B's 3000 plus the fine entries pass 6000 at B; 3500 zeros compress far better than 10 to 1.
  // The "real" cases declare 10 bytes, so only the inflated data can trip the limit, and the
  // default ratio limit is 200.
  const Case cases[] = {
      {"entries", archive({{"a.txt", ""}, {"b.txt", ""}}), few,
       "the archive holds 4 entries, more than the limit of 3"},
      {"declared file size", archive({{"udf-1/Big.java", noise(5000)}}), small,
       "udf-1/Big.java: declares more than 4000 bytes once extracted, the limit for one file"},
      {"declared total", archive({{"udf-1/A.java", noise(3000)}, {"udf-1/B.java", noise(3000)}}), small,
       "udf-1/B.java: the archive declares more than 6000 bytes once extracted, the limit for one archive"},
      {"declared ratio", archive({{"udf-1/Zero.java", std::string(3500, '\0')}}), small,
       "udf-1/Zero.java: declares more than 10 times its compressed size of"},
      {"real file size", with_declared_size(archive({{"udf-1/Big.java", noise(5000)}}), "udf-1/Big.java", 10),
       small, "udf-1/Big.java: holds more than 4000 bytes once extracted, the limit for one file"},
      {"real total", with_declared_size(archive({{"udf-1/A.java", noise(3000)}, {"udf-1/B.java", noise(3000)}}),
                                        "udf-1/B.java", 10),
       small, "udf-1/B.java: the archive holds more than 6000 bytes once extracted, the limit for one archive"},
      // The bomb of a lying header, under the real limits.
      {"real ratio", with_declared_size(archive({{"udf-1/Bomb.java", zeros}}), "udf-1/Bomb.java", 10), {},
       "udf-1/Bomb.java: holds more than 200 times its compressed size of"},
      {"real size past the ratio", with_declared_size(archive({{"big.yaml", zeros}}), "big.yaml", 10),
       [] { ZipLimits l; l.max_ratio = 1u << 30; l.max_entry_bytes = 1u << 20; return l; }(),
       "big.yaml: holds more than 1048576 bytes once extracted, the limit for one file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir outer;
    fs::path dest = outer.path() / "session";
    fs::create_directories(dest);
    try {
      extract_upload_zip(c.zip, dest.string(), c.limits);
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      // The message is matched as a prefix because it goes on with the compressed size.
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
    EXPECT_TRUE(fs::is_empty(dest)) << files_under(dest).size() << " files left";
  }
  // Within the limits, the same archives extract.
  TempDir d;
  // A's 3000 bytes, Zero's 900 and the fine entries stay under 6000, and 900 is below the ratio
  // floor.
  EXPECT_TRUE(extract_upload_zip(archive({{"udf-1/A.java", noise(3000)}, {"udf-1/Zero.java", std::string(900, '\0')}}),
                                 d.str(), small));
  EXPECT_EQ(files_under(d.path()).size(), 4u);
  // With the ratio lifted, the default limits let 3 MiB through in one file.
  EXPECT_TRUE(extract_upload_zip(archive({{"udf-1/Zero.java", zeros}}), d.str(), no_ratio));
  EXPECT_EQ(fs::file_size(d.path() / "udf-1/Zero.java"), zeros.size());
}

TEST(SafeArchivePath, Rules) {
  // Only relative paths with forward slashes and no empty, ".." or drive segments are accepted;
  // backslashes, a leading slash and the empty name are refused.
  for (auto [name, ok] : std::vector<std::pair<std::string, bool>>{{"udf-1/A.java", true},
                                                                    {"a.yaml", true},
                                                                    {"../a", false},
                                                                    {"a/../b", false},
                                                                    {"/a", false},
                                                                    {"a\\b", false},
                                                                    {"C:/a", false},
                                                                    {"a//b", false},
                                                                    {"", false}})
    EXPECT_EQ(is_safe_archive_path(name), ok) << name;
}

class StoreUpload : public ::testing::Test {
 protected:
  TempDir work;
  // Every store_upload in these tests writes its sessions under the temporary folder.
  ScopedEnv env{"QUORVIA_AUTOMATOR_WORKDIR", work.str()};
};

TEST_F(StoreUpload, RefusalsWithTheirMessages) {
  struct Case {
    std::string name, content, message;
  };
  // tables.TXT is refused although .YML and .ZIP pass below, so the type follows the extension's
  // letters and not its case; empty content is refused for both types.
  for (const auto& c : std::vector<Case>{
           {"tables.TXT", "a: 1", "Only YAML or ZIP files are supported"},
           {"tables.yaml", "", "Uploaded file is empty"},
           {"pkg.zip", "", "Uploaded file is empty"},
           {"pkg.zip", build_zip({{"agents-config.yaml", "x"}, {"global-config.yaml", "y"}}),
            "ZIP does not contain a YAML configuration file"},
       }) {
    try {
      store_upload(c.name, c.content);
      ADD_FAILURE() << c.name << " accepted";
    } catch (const UploadRefused& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  try {
    store_upload("broken.zip", "this is not a zip archive");
    ADD_FAILURE() << "accepted";
  } catch (const UploadRefused& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Failed to extract ZIP: ", 0), 0u) << e.what();
  }
  // A small archive whose header hides 64 MiB of zeros behind a size of 10.
  std::string bomb = with_declared_size(
      build_zip({{"t.yaml", "a: 1\n"}, {"udf-1/Bomb.java", std::string(64u << 20, '\0')}}), "udf-1/Bomb.java", 10);
  // The archive stays under 100,000 bytes although it inflates to 64 MiB.
  ASSERT_LT(bomb.size(), 100'000u);
  try {
    store_upload("bomb.zip", bomb);
    ADD_FAILURE() << "accepted";
  } catch (const UploadRefused& e) {
    // The default ratio limit of 200 stops the bomb, reported under the ZIP-failure prefix.
    EXPECT_EQ(std::string(e.what()).rfind("Failed to extract ZIP: udf-1/Bomb.java: holds more than 200 times", 0),
              0u)
        << e.what();
  }
  // No refused archive leaves a folder behind.
  EXPECT_EQ(files_under(work.path()), std::vector<std::string>{});
  // A refused upload removes its session folder, so the work folder is left empty.
  EXPECT_TRUE(fs::is_empty(work.path()));
}

TEST_F(StoreUpload, YamlStoredUnderRandomNameWithItsExtension) {
  StoredUpload u = store_upload("My Tables.YML", "schemas: {}\n");
  EXPECT_EQ(fs::path(u.session_dir).parent_path(), work.path());
  EXPECT_TRUE(is_session_dir_name(fs::path(u.session_dir).filename().string()));
  EXPECT_EQ(fs::path(u.config_path).parent_path(), fs::path(u.session_dir));
  // The stored file keeps the extension as given, case included, while its stem is a new
  // 32-character name.
  EXPECT_EQ(fs::path(u.config_path).extension(), ".YML");
  EXPECT_EQ(fs::path(u.config_path).stem().string().size(), 32u);
  EXPECT_EQ(read_file(u.config_path), "schemas: {}\n");
  // udf_path follows the latest stored session.
  EXPECT_EQ(udf_path(), u.session_dir);

  StoredUpload z = store_upload("pkg.ZIP", build_zip({{"t.yaml", "a: 1"}, {"udf-1/F.java", "f"}}));
  // A ZIP's configuration lands at the top of its session folder.
  EXPECT_EQ(fs::path(z.config_path), fs::path(z.session_dir) / "t.yaml");
  EXPECT_EQ(udf_path(), z.session_dir);
  EXPECT_NE(z.session_dir, u.session_dir);
}

TEST_F(StoreUpload, PrunesOldSessionsFirst) {
  fs::path old = work.path() / "upload_0badc0de";
  fs::create_directories(old);
  // The folder is named like a session and dated 72 hours back, so the next store_upload prunes it
  // before storing.
  fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(72));
  store_upload("t.yaml", "a: 1");
  EXPECT_FALSE(fs::exists(old));
}

}  // namespace
}  // namespace qv
