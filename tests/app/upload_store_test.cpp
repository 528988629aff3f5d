#include "app/upload_store.h"

#include <gtest/gtest.h>

#include <filesystem>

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
  auto config = extract_upload_zip(build_zip({{"a/t.yaml", "first"}, {"b/t.yaml", "second"}}), d.str());
  ASSERT_TRUE(config);
  EXPECT_EQ(read_file(*config), "second");
}

TEST(ZipExtraction, NothingIsWrittenOutsideTheFolder) {
  TempDir outer;
  fs::path dest = outer.path() / "session";
  fs::create_directories(dest);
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
  EXPECT_THROW(extract_upload_zip(build_zip({{"udf-9/Evil.java", "x"}}), dest.string()), Error);
  EXPECT_FALSE(fs::exists(outer.path() / "elsewhere/Evil.java"));
}

TEST(SafeArchivePath, Rules) {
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
  ScopedEnv env{"QUORVIA_AUTOMATOR_WORKDIR", work.str()};
};

TEST_F(StoreUpload, RefusalsWithTheirMessages) {
  struct Case {
    std::string name, content, message;
  };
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
}

TEST_F(StoreUpload, YamlStoredUnderRandomNameWithItsExtension) {
  StoredUpload u = store_upload("My Tables.YML", "schemas: {}\n");
  EXPECT_EQ(fs::path(u.session_dir).parent_path(), work.path());
  EXPECT_TRUE(is_session_dir_name(fs::path(u.session_dir).filename().string()));
  EXPECT_EQ(fs::path(u.config_path).parent_path(), fs::path(u.session_dir));
  EXPECT_EQ(fs::path(u.config_path).extension(), ".YML");
  EXPECT_EQ(fs::path(u.config_path).stem().string().size(), 32u);
  EXPECT_EQ(read_file(u.config_path), "schemas: {}\n");
  EXPECT_EQ(udf_path(), u.session_dir);

  StoredUpload z = store_upload("pkg.ZIP", build_zip({{"t.yaml", "a: 1"}, {"udf-1/F.java", "f"}}));
  EXPECT_EQ(fs::path(z.config_path), fs::path(z.session_dir) / "t.yaml");
  EXPECT_EQ(udf_path(), z.session_dir);
  EXPECT_NE(z.session_dir, u.session_dir);
}

TEST_F(StoreUpload, PrunesOldSessionsFirst) {
  fs::path old = work.path() / "upload_0badc0de";
  fs::create_directories(old);
  fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(72));
  store_upload("t.yaml", "a: 1");
  EXPECT_FALSE(fs::exists(old));
}

}  // namespace
}  // namespace qv
