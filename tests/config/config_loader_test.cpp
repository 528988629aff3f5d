// Loading tables-list files: schema pairs, kind hints and the messages of
// every failure path.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "config/config_loader.h"
#include "log/log.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

class ConfigLoader : public ::testing::Test {
 protected:
  // The directory name holds the process id and the test name, so tests and concurrent runs do not
  // share files; log messages at Info and above go into records_.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("qv_config_loader_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    capture_ = std::make_unique<OutputCapture>(
        [this](const std::string& m) { records_.push_back(m); }, LogLevel::Info);
  }
  void TearDown() override {
    // The capture is released before the directory is removed.
    capture_.reset();
    fs::remove_all(dir_);
  }

  std::string write(const std::string& name, const std::string& content) {
    std::string path = (dir_ / name).string();
    // Binary mode keeps bytes such as 0xff exactly as given.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // Requires an exact match of the whole message, unlike the prefix checks used elsewhere.
  bool logged(const std::string& message) const {
    return std::find(records_.begin(), records_.end(), message) != records_.end();
  }
  std::vector<std::string> printed() const { return capture_->printed_lines(); }

  fs::path dir_;
  std::vector<std::string> records_;
  std::unique_ptr<OutputCapture> capture_;
};

// The YAML comment is ignored; the loader prints the document as indented JSON after "Loaded YAML
// config: ".
TEST_F(ConfigLoader, LoadsAndEchoesTheDocument) {
  std::string path = write("t.yaml", "# header\ndbo:\n  target: dwh\n  tables:\n    whitelist: [A]\n");
  Json doc = load_yaml_config(path);
  EXPECT_EQ(doc, Json::parse(R"({"dbo": {"target": "dwh", "tables": {"whitelist": ["A"]}}})"));
  auto lines = printed();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Loaded YAML config: {");
  EXPECT_EQ(lines[1], "  \"dbo\": {");
}

// Each failure returns an empty map and prints exactly one line, compared by its start (rfind at
// 0).
TEST_F(ConfigLoader, FailuresGiveAnEmptyMapAndOneLine) {
  struct Case { const char* what; std::string path; std::string line_start; };
  std::string missing = (dir_ / "nope.yaml").string();
  const Case cases[] = {
      {"missing", missing, "YAML file not found at " + missing + ". Proceeding without it."},
      {"bad utf-8", write("bad.yaml", "a: b\nc\xff: d\n"),
       "Error decoding YAML file as UTF-8: 'utf-8' codec can't decode byte 0xff in position 6: "
       "invalid start byte. Proceeding without it."},
      {"syntax", write("syntax.yaml", "a: [1,\n  b: c\n"), "Error parsing YAML file: "},
  };
  for (const Case& c : cases) {
    size_t before = printed().size();
    EXPECT_EQ(load_yaml_config(c.path), Json::object()) << c.what;
    auto lines = printed();
    ASSERT_EQ(lines.size(), before + 1) << c.what;
    EXPECT_EQ(lines.back().rfind(c.line_start, 0), 0u) << c.what << ": " << lines.back();
  }
  // An empty file, or one holding only comments, gives null rather than the empty map that
  // failures give.
  EXPECT_TRUE(load_yaml_config(write("empty.yaml", "")).is_null());
  EXPECT_TRUE(load_yaml_config(write("comments.yaml", "# nothing\n")).is_null());
}

// In the flat layout only top-level maps with a "tables" or "target" key count as sections, and
// target defaults to the section name; under "schemas", every map counts, in document order.
TEST_F(ConfigLoader, SchemaPairsInBothLayouts) {
  struct Case {
    const char* what;
    const char* yaml;
    std::optional<SchemaPair> first;
    std::vector<SchemaPair> all;
  };
  const std::vector<Case> cases = {
      {"flat with groups", "groups:\n  g1: {description: x}\ndbo:\n  target: dwh\n  tables: {}\n",
       SchemaPair{"dbo", "dwh"}, {{"dbo", "dwh"}}},
      {"flat, sections without target pair with themselves",
       "notes: {a: 1}\nA:\n  tables: {}\nB:\n  target: TB\nC: text\n",
       SchemaPair{"A", "A"}, {{"A", "A"}, {"B", "TB"}}},
      {"nested, document order", "schemas:\n  s2: {target: t2}\n  s1: {}\n  s3: 5\n",
       SchemaPair{"s2", "t2"}, {{"s2", "t2"}, {"s1", "s1"}}},
      {"empty schemas falls back to flat for all pairs",
       "schemas: {}\ndbo:\n  tables: {}\n", std::nullopt, {{"dbo", "dbo"}}},
      {"groups holding target counts as a schema", "groups:\n  target: x\n",
       SchemaPair{"groups", "x"}, {{"groups", "x"}}},
      {"no candidate", "a: {b: 1}\nc: [1]\n", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    std::string path = write("pairs.yaml", c.yaml);
    EXPECT_EQ(extract_schemas_from_yaml(path), c.first) << c.what;
    EXPECT_EQ(extract_all_schemas_from_yaml(path), c.all) << c.what;
  }
}

TEST_F(ConfigLoader, SchemaPairMessages) {
  std::string path = write("msg.yaml", "schemas: {}\ndbo:\n  target: dwh\n");
  // The first-pair reader does not fall back to the flat layout when "schemas" is empty, as the
  // all-pairs reader does below.
  EXPECT_FALSE(extract_schemas_from_yaml(path));
  EXPECT_TRUE(logged("Loading YAML configuration from: " + path));
  EXPECT_TRUE(logged("Found 'schemas' section in YAML file"));
  EXPECT_TRUE(logged("Empty schemas section in YAML file: " + path));
  EXPECT_EQ(extract_all_schemas_from_yaml(path), (std::vector<SchemaPair>{{"dbo", "dwh"}}));
  EXPECT_TRUE(logged("No 'schemas' section found, treating top-level keys as source schemas"));
  EXPECT_TRUE(logged("Extracted 1 schema pair(s) from YAML: [('dbo', 'dwh')]"));

  std::string flat = write("flat.yaml", "meta: {}\nlib:\n  tables: {}\n");
  EXPECT_EQ(extract_schemas_from_yaml(flat), (SchemaPair{"lib", "lib"}));
  // The keys are listed in document order, not sorted.
  EXPECT_TRUE(logged("Available top-level keys: ['meta', 'lib']"));
  EXPECT_TRUE(logged("Using top-level key 'lib' as source schema"));
  EXPECT_TRUE(logged("Extracted schemas from YAML - Source: lib, Target: lib"));

  std::string missing = (dir_ / "missing.yaml").string();
  EXPECT_FALSE(extract_schemas_from_yaml(missing));
  EXPECT_TRUE(extract_all_schemas_from_yaml(missing).empty());
  EXPECT_TRUE(logged("YAML file does not exist: " + missing));

  std::string empty = write("empty.yaml", "");
  EXPECT_FALSE(extract_schemas_from_yaml(empty));
  EXPECT_TRUE(logged("YAML file is empty or could not be loaded: " + empty));

  std::string none = write("none.yaml", "a: 1\n");
  EXPECT_FALSE(extract_schemas_from_yaml(none));
  EXPECT_TRUE(logged("No valid schema configurations found in YAML file: " + none));
}

TEST_F(ConfigLoader, ImpossibleShapesAreCaughtAndLogged) {
  // "schemas" holding a list makes the first-pair reader log an error and return nothing.
  std::string path = write("list.yaml", "schemas: [a, b]\ndbo:\n  tables: {}\n");
  EXPECT_FALSE(extract_schemas_from_yaml(path));
  bool found = std::any_of(records_.begin(), records_.end(), [&](const std::string& m) {
    return m.rfind("Error extracting schemas from YAML file " + path + ": ", 0) == 0;
  });
  EXPECT_TRUE(found);
  // The all-pairs reader only uses a non-empty map under `schemas`.
  EXPECT_EQ(extract_all_schemas_from_yaml(path), (std::vector<SchemaPair>{{"dbo", "dbo"}}));

  std::string root_list = write("root.yaml", "- a\n- b\n");
  // A root list gives no pairs, and the kind reader logs an error for it.
  EXPECT_TRUE(extract_all_schemas_from_yaml(root_list).empty());
  EXPECT_FALSE(extract_schema_types_from_yaml(root_list).source_type);
  found = std::any_of(records_.begin(), records_.end(), [&](const std::string& m) {
    return m.rfind("Error extracting schema types from YAML file " + root_list + ": ", 0) == 0;
  });
  EXPECT_TRUE(found);
}

TEST_F(ConfigLoader, KindHints) {
  struct Case {
    const char* what;
    const char* yaml;
    std::optional<std::string> source, target;
  };
  // Kinds are compared ignoring case and blanks, and RDBMS counts as SQL; agreeing spellings give
  // one canonical name ("NoSQL", "SQL"), and conflicting ones give none; other text passes
  // unchanged, and an empty value gives none.
  const std::vector<Case> cases = {
      {"same kind in two spellings",
       "a: {tables: {}, targetType: nosql}\nb: {tables: {}, targetType: NoSQL}\n", std::nullopt,
       "NoSQL"},
      {"conflicting kinds", "a: {tables: {}, targetType: NoSQL}\nb: {tables: {}, targetType: SQL}\n",
       std::nullopt, std::nullopt},
      {"rdbms with blanks", "a: {tables: {}, sourceType: '  rdbms '}\n", "SQL", std::nullopt},
      {"other text passes", "a: {tables: {}, sourceType: Document, targetType: ''}\n", "Document",
       std::nullopt},
      {"nested", "schemas:\n  a: {sourceType: Sql}\n  b: {sourceType: SQL, targetType: RDBMS}\n", "SQL",
       "SQL"},
      {"groups and non-sections are ignored",
       "groups: {sourceType: NoSQL, tables: {}}\nx: {sourceType: NoSQL}\n", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SchemaTypeHints hints = extract_schema_types_from_yaml(write("kinds.yaml", c.yaml));
    EXPECT_EQ(hints.source_type, c.source) << c.what;
    EXPECT_EQ(hints.target_type, c.target) << c.what;
  }
  // Checked after the loop, since records_ collects the messages of every case.
  EXPECT_TRUE(logged("Multiple targetType values found in YAML: ['NoSQL', 'SQL']"));
  EXPECT_TRUE(logged("Extracted schema type hints from YAML: sourceType=None, targetType=NoSQL"));
  EXPECT_TRUE(logged("No schema type hints (sourceType/targetType) found in YAML."));
}

}  // namespace
}  // namespace qv
