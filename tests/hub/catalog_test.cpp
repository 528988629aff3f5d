// The three readers of the agent type catalog and the web application's
// classification of an agents list.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/errors.h"
#include "core/text.h"
#include "hub/agent_catalog.h"
#include "hub/hub_operations.h"
#include "log/log.h"

namespace fs = std::filesystem;
using qv::Json;

namespace {

// Each call makes its own directory under the temp directory, named with the first 8 hex
// characters of a fresh uuid, so tests never share a catalog file. The directory is left in place,
// and the returned path always ends in agents.json.
std::string write_catalog(const std::string& text) {
  fs::path dir = fs::temp_directory_path() / ("qv_catalog_" + qv::uuid4_hex().substr(0, 8));
  fs::create_directories(dir);
  std::string path = (dir / "agents.json").string();
  qv::write_file(path, text);
  return path;
}

// Points every reader at `path` for the life of the object.
struct CatalogAt {
  // The destructor passes std::nullopt back, so the override lasts only for this scope and does
  // not carry into later tests.
  explicit CatalogAt(const std::string& path) { qv::set_agent_catalog_path(path); }
  ~CatalogAt() { qv::set_agent_catalog_path(std::nullopt); }
};

// Only the first three entries are usable: a mixed-case name, a lower-case type and a type padded
// with spaces. The rest are an empty name, a missing type, an empty type, a non-object entry and a
// non-string name, and both readers drop each of them.
const char* kMixed = R"({"data": [
  {"internalName": "PostgreSQL", "type": "rdbms", "displayName": "PostgreSQL"},
  {"internalName": "mongodb", "type": "DOCUMENT"},
  {"internalName": "legacy", "type": " SQL "},
  {"internalName": "", "type": "RDBMS"},
  {"internalName": "notype"},
  {"internalName": "emptytype", "type": ""},
  "not a map",
  {"internalName": 12, "type": "RDBMS"}
]})";

}  // namespace

TEST(AgentCatalog, ReadersDifferAsDocumented) {
  Json doc = Json::parse(kMixed);
  qv::AgentCatalog web = qv::parse_web_agent_catalog(doc);
  qv::AgentCatalog kinds = qv::parse_kind_agent_catalog(doc);
  // The web reader lower-cases names ("PostgreSQL" becomes "postgresql") and upper-cases types
  // ("rdbms" becomes "RDBMS"). It does not trim them, so " SQL " is kept with its spaces.
  EXPECT_EQ(web, (qv::AgentCatalog{{"postgresql", "RDBMS"}, {"mongodb", "DOCUMENT"}, {"legacy", " SQL "}}));
  // The kind reader stores SQL or NoSQL in place of the category. Only the RDBMS entry becomes
  // SQL, so the padded " SQL " falls to NoSQL here.
  EXPECT_EQ(kinds, (qv::AgentCatalog{{"postgresql", "SQL"}, {"mongodb", "NoSQL"}, {"legacy", "NoSQL"}}));
  // A category "SQL" is relational for the web application only.
  EXPECT_EQ(qv::normalize_agent_category(web["legacy"]), "SQL");
}

// The web reader reads "data", falls back to "items" when "data" is missing or empty, and also
// reads a top-level list. The kind reader reads only "data". Any other shape gives an empty
// catalog from both readers.
TEST(AgentCatalog, AcceptedForms) {
  struct Case {
    const char* name;
    const char* text;
    size_t web_size;
    size_t kind_size;
  };
  std::vector<Case> cases = {
      {"data", R"({"data": [{"internalName": "a", "type": "RDBMS"}]})", 1, 1},
      {"items", R"({"items": [{"internalName": "a", "type": "RDBMS"}]})", 1, 0},
      {"empty data, items", R"({"data": [], "items": [{"internalName": "a", "type": "RDBMS"}]})", 1, 0},
      {"data wins", R"({"data": [{"internalName": "a", "type": "X"}], "items": [{"internalName": "b", "type": "Y"}]})",
       1, 1},
      {"top-level list", R"([{"internalName": "a", "type": "RDBMS"}, {"internalName": "b", "type": "KEY_VALUE"}])", 2,
       0},
      {"neither", R"({"agents": [{"internalName": "a", "type": "RDBMS"}]})", 0, 0},
      {"scalar", R"("text")", 0, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json doc = Json::parse(c.text);
    EXPECT_EQ(qv::parse_web_agent_catalog(doc).size(), c.web_size);
    EXPECT_EQ(qv::parse_kind_agent_catalog(doc).size(), c.kind_size);
  }
}

// Categories are trimmed and compared without case. RDBMS and SQL map to "SQL", any other
// non-blank category maps to "NoSQL", and a blank category gives no kind.
TEST(AgentCatalog, CategoryNormalisation) {
  struct Case {
    const char* category;
    std::optional<std::string> kind;
  };
  std::vector<Case> cases = {{"RDBMS", "SQL"},       {" rdbms ", "SQL"},       {"sql", "SQL"},
                             {"DOCUMENT", "NoSQL"},  {"KEY_VALUE", "NoSQL"},   {"OBJECT_STORE", "NoSQL"},
                             {"", std::nullopt},     {"   ", std::nullopt}};
  for (auto& c : cases) EXPECT_EQ(qv::normalize_agent_category(c.category), c.kind) << c.category;
}

TEST(AgentCatalog, ItemsListIsSeenByTheWebReaderOnly) {
  // The list sits under "items", which only the web reader accepts, so the two other readers see
  // an empty catalog.
  std::string path = write_catalog(R"({"items": [{"internalName": "mongodb", "type": "DOCUMENT"}]})");
  CatalogAt at(path);
  Json agents = Json::parse(R"([{"agentType": "SOURCE", "agentTag": "MongoDB"}, {"agentType": "TARGET", "agentTag": "mongodb"}])");
  // The tags are matched to catalog names without case, so "MongoDB" finds the lower-case entry
  // "mongodb".
  auto [source, target] = qv::infer_schema_types_from_agents_list(agents);
  EXPECT_EQ(source, "NoSQL");
  EXPECT_EQ(target, "NoSQL");
  // The export and bootstrapper readers find no entry and fall back to "SQL".
  EXPECT_EQ(qv::export_agent_kind("mongodb"), "SQL");
  EXPECT_EQ(qv::bootstrapper_agent_kind("mongodb"), "SQL");
}

TEST(AgentCatalog, MissingFile) {
  fs::path missing = fs::temp_directory_path() / ("qv_no_catalog_" + qv::uuid4_hex()) / "agents.json";
  CatalogAt at(missing.string());
  Json agents = Json::parse(R"([{"agentType": "SOURCE", "agentTag": "mongodb"}])");
  try {
    qv::infer_schema_types_from_agents_list(agents);
    FAIL() << "expected the web reader to fail";
  } catch (const qv::Error& e) {
    // rfind with start 0 checks for a prefix; the next line requires some detail after that
    // prefix.
    EXPECT_EQ(std::string(e.what()).rfind("Failed to load agents catalog: ", 0), 0u) << e.what();
    EXPECT_GT(std::string(e.what()).size(), std::string("Failed to load agents catalog: ").size());
  }
  // The other readers go on with an empty catalog: every agent is relational.
  EXPECT_TRUE(qv::export_agent_catalog().empty());
  EXPECT_EQ(qv::export_agent_kind("mongodb"), "SQL");
  EXPECT_EQ(qv::bootstrapper_agent_kind("mongodb"), "SQL");
}

TEST(AgentCatalog, CachingRules) {
  std::string path = write_catalog("{ not json");
  CatalogAt at(path);
  std::vector<std::string> errors;
  // The handler is registered at Error level, so only error lines reach the vector.
  int handler = qv::add_log_handler(
      [&](qv::LogLevel, const std::string& line) { errors.push_back(line); }, qv::LogLevel::Error);

  // A broken file: the web reader fails and keeps nothing; the others log and cache the empty catalog.
  EXPECT_THROW(qv::load_agent_type_catalog(), qv::Error);
  EXPECT_EQ(qv::export_agent_kind("mongodb"), "SQL");
  EXPECT_EQ(qv::bootstrapper_agent_kind("mongodb"), "SQL");
  qv::remove_log_handler(handler);
  // There is exactly one error line for each of the two caching readers; the web reader's throw
  // adds no error line.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find(" - ERROR - Failed to load agents.json catalog for type inference: "), std::string::npos)
      << errors[0];
  EXPECT_NE(errors[1].find(" - ERROR - Failed to load agents.json catalog for type inference in bootstrapper: "),
            std::string::npos)
      << errors[1];

  // Repaired file: the web reader now reads it; the others keep their cached empty catalog.
  qv::write_file(path, R"({"data": [{"internalName": "mongodb", "type": "DOCUMENT"}]})");
  // The failed read was not cached, so the web reader reads the file again and now succeeds.
  EXPECT_EQ(qv::load_agent_type_catalog().at("mongodb"), "DOCUMENT");
  EXPECT_EQ(qv::export_agent_kind("mongodb"), "SQL");

  // Changed again: the web reader keeps its first successful read.
  qv::write_file(path, R"({"data": [{"internalName": "mongodb", "type": "RDBMS"}]})");
  EXPECT_EQ(qv::load_agent_type_catalog().at("mongodb"), "DOCUMENT");
}

// Only the first SOURCE entry and the first TARGET entry decide the result. In the second case the
// first TARGET is "legacy", whose " SQL " normalises to SQL, and the first SOURCE is mongodb,
// giving NoSQL. agentType is matched with its exact case, so "source" is ignored. Empty or unknown
// tags and non-object entries leave the kind unset.
TEST(AgentCatalog, ClassifiesFirstSourceAndFirstTarget) {
  std::string path = write_catalog(kMixed);
  CatalogAt at(path);
  struct Case {
    const char* agents;
    std::optional<std::string> source, target;
  };
  std::vector<Case> cases = {
      {R"([{"agentType": "SOURCE", "agentTag": "postgresql"}, {"agentType": "TARGET", "agentTag": "MONGODB"}])", "SQL",
       "NoSQL"},
      {R"([{"agentType": "TARGET", "agentTag": "legacy"}, {"agentType": "TARGET", "agentTag": "mongodb"},
           {"agentType": "SOURCE", "agentTag": "mongodb"}, {"agentType": "SOURCE", "agentTag": "postgresql"}])",
       "NoSQL", "SQL"},
      {R"(["junk", {"agentType": "SOURCE", "agentTag": ""}, {"agentType": "TARGET", "agentTag": "unknown"}])",
       std::nullopt, std::nullopt},
      {R"([{"agentType": "source", "agentTag": "postgresql"}])", std::nullopt, std::nullopt},
      {R"([])", std::nullopt, std::nullopt},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.agents);
    auto [source, target] = qv::infer_schema_types_from_agents_list(Json::parse(c.agents));
    EXPECT_EQ(source, c.source);
    EXPECT_EQ(target, c.target);
  }
}

// The catalog path does not exist, so reaching the catalog would throw as in MissingFile. Getting
// nullopt back shows that input which is not a list returns before the catalog is read.
TEST(AgentCatalog, NonListAgentsDoNotReadTheCatalog) {
  fs::path missing = fs::temp_directory_path() / ("qv_no_catalog_" + qv::uuid4_hex()) / "agents.json";
  CatalogAt at(missing.string());
  auto [source, target] = qv::infer_schema_types_from_agents_list(Json::object());
  EXPECT_EQ(source, std::nullopt);
  EXPECT_EQ(target, std::nullopt);
}

TEST(AgentCatalog, ShippedCatalog) {
  std::string path = std::string(QV_TEST_DATA) + "/../data/agents.json";
  qv::AgentCatalog web = qv::read_web_agent_catalog(path);
  qv::AgentCatalog kinds = qv::read_kind_agent_catalog(path, "unused");
  // These agents are relational: the web reader gives RDBMS and the kind reader gives SQL.
  for (const char* name : {"postgresql", "mysql", "oracle", "sqlserver", "db2i", "snowflake"}) {
    EXPECT_EQ(web[name], "RDBMS") << name;
    EXPECT_EQ(kinds[name], "SQL") << name;
  }
  std::map<std::string, std::string> others = {{"mongodb", "DOCUMENT"}, {"cassandra", "WIDE_COLUMN"},
                                               {"dynamodb", "KEY_VALUE"}, {"redis", "KEY_VALUE"},
                                               {"s3", "OBJECT_STORE"},    {"kafka", "STREAMING"}};
  // Every non-relational category collapses to NoSQL in the kind reader, while the web reader
  // keeps the category as written.
  for (auto& [name, category] : others) {
    EXPECT_EQ(web[name], category) << name;
    EXPECT_EQ(kinds[name], "NoSQL") << name;
  }
}
