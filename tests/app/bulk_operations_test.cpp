// Bulk operations against the in-process sandbox hub: schemas and tables of a
// pipeline's source agent, the template document, and entity creation for a
// chosen set of tables (payloads read back from the hub's journal). Expected
// values come from the sandbox's seed, not from copies of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "app/bulk_create.h"
#include "app/bulk_requests.h"
#include "app/bulk_template.h"
#include "app/source_discovery.h"
#include "core/errors.h"
#include "core/text.h"
#include "log/log.h"
#include "sandbox/in_process_hub.h"
#include "temp_dir.h"
#include "yaml/python_yaml.h"
#include "yaml/yaml.h"
#include "support/test_data.h"

namespace qv {
namespace {

using qv::test::kCrm;

using sandbox::InProcessHub;
using test::ScopedEnv;
using test::TempDir;

// kShop's source agent is relational and its target is not (see TemplateTakesTheKindsOfTheAgents).
// kUnconfigured has no agents at all, so every operation on it is refused.
const std::string kShop = "7f3c1a20-shop-0003";
const std::string kUnconfigured = "7f3c1a20-new-0008";

// ---- the seed the hub serves


const Json& seed_schema(const std::string& database, const std::string& schema) {
  // Searches the seed's schema list of one database by name. It throws rather than returning an
  // empty value, so a misspelt name in a test fails loudly instead of comparing against nothing.
  for (const auto& s : test::sandbox_seed()["databases"][database]["schemas"])
    if (s["name"] == schema) return s;
  throw std::runtime_error("no schema " + schema + " in the seed");
}

const Json& seed_table(const std::string& database, const std::string& schema, const std::string& table) {
  for (const auto& t : seed_schema(database, schema)["tables"])
    if (t["name"] == table) return t;
  throw std::runtime_error("no table " + table + " in the seed");
}

// (name, is primary key) of each seed column, whether written as text
// ("name TYPE ... PK") or as a map.
std::vector<std::pair<std::string, bool>> seed_columns(const Json& table) {
  // Seed columns keep their seed order, which the template and creation tests compare position by
  // position.
  std::vector<std::pair<std::string, bool>> out;
  for (const auto& c : table["columns"]) {
    if (c.is_string()) {
      // In the text form the first word is the name, and the column is a key if any later word is
      // exactly "PK". For example, "id BIGINT PK" gives ("id", true).
      auto words = split(c.get<std::string>(), ' ');
      out.emplace_back(words[0], std::find(words.begin(), words.end(), "PK") != words.end());
    } else {
      // In the map form a missing pk counts as false, and only boolean true or the string "Y" mark
      // a key. So "pk": "N" or "pk": 1 is not a key.
      Json pk = c.value("pk", Json(false));
      out.emplace_back(c["name"].get<std::string>(), pk == Json(true) || pk == Json("Y"));
    }
  }
  return out;
}

std::vector<std::string> seed_keys(const Json& table) {
  std::vector<std::string> keys;
  for (const auto& [name, pk] : seed_columns(table))
    if (pk) keys.push_back(name);
  return keys;
}

std::vector<std::string> seed_column_names(const Json& table) {
  std::vector<std::string> names;
  for (const auto& [name, pk] : seed_columns(table)) names.push_back(name);
  return names;
}

// With a key, takes item[key] from each object. Without one, each item must itself be a string, or
// get<std::string> throws.
std::vector<std::string> names_of(const Json& list, const char* key = nullptr) {
  std::vector<std::string> out;
  for (const auto& item : list) out.push_back(key ? item[key].get<std::string>() : item.get<std::string>());
  return out;
}

// Formatted log lines of warning level or above, while the object lives.
class LogLines {
 public:
  // The handler keeps this, and the destructor unregisters it, so a LogLines must outlive every
  // call whose warnings it should see.
  LogLines() {
    id_ = add_log_handler(
        [this](LogLevel, const std::string& line) {
          // The handler appends under mu_ so that has() can read lines_ while another call is
          // logging.
          std::lock_guard<std::mutex> lock(mu_);
          lines_.push_back(line);
        },
        LogLevel::Warning);
  }
  ~LogLines() { remove_log_handler(id_); }
  // Each line is searched separately, so a needle that spans two lines is never found.
  bool has(const std::string& needle) const {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& l : lines_)
      if (l.find(needle) != std::string::npos) return true;
    return false;
  }

 private:
  int id_ = 0;
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// Each test gets its own temp HOME, a QUORVIA_HOME pointing at the build's bin directory, and a
// fresh hub with an empty journal. hub is declared before session because session is initialised
// from hub.session().
class BulkOperations : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv home{"HOME", dir.str()};  // run markers land here
  ScopedEnv root{"QUORVIA_HOME", std::string(QV_BIN_DIR)};
  InProcessHub hub;
  HubSession session = hub.session();

  // Requests of `method` whose path contains `part`, oldest first.
  Json sent(const std::string& method, const std::string& part) const {
    // The method must match exactly, while the path only has to contain part. The journal's order
    // is kept, so index 0 is the earliest matching request.
    Json out = Json::array();
    for (const auto& e : hub.journal())
      if (e["method"] == method && e["path"].get<std::string>().find(part) != std::string::npos) out.push_back(e);
    return out;
  }

  // The entities stored by every PUT of entities, in order.
  Json stored_entities() const {
    // Only PUT bodies that are objects holding an "entities" list contribute. A chunk of several
    // entities is flattened, so the result holds one element per stored entity.
    Json out = Json::array();
    for (const auto& e : sent("PUT", "/config/entities"))
      if (e["body"].is_object() && e["body"].contains("entities"))
        for (const auto& entity : e["body"]["entities"]) out.push_back(entity);
    return out;
  }

  EngineSettings settings(bool create_tables = false) const {
    // Each engine run talks to this fixture's hub session, with scheduling switched off and
    // create_tables as the caller asks.
    EngineSettings s;
    s.hub = session;
    s.create_tables = create_tables;
    s.enable_scheduling = false;
    return s;
  }

  BulkCreateOutcome create(const std::string& pipeline, const std::string& schema, const std::string& target,
                           const std::vector<std::string>& tables, bool create_tables = false) const {
    // Every creation in these tests goes through this call, so only the pipeline, schemas, table
    // selection and create_tables vary between tests.
    return run_create_entities_for_tables(settings(create_tables), pipeline, schema, target, tables, "", "", true,
                                          50);
  }
};

// ------------------------------------------------------------- discovery

TEST_F(BulkOperations, SchemasKeepTheHubsOrderInEveryAnswerForm) {
  // The expected list is the seed's own order, not sorted, so the listing must neither sort nor
  // reorder what the hub answers.
  const std::vector<std::string> expected = names_of(test::sandbox_seed()["databases"]["crm_postgres"]["schemas"], "name");
  ASSERT_GT(expected.size(), 3u);
  struct Form {
    const char* item;
    const char* list;
  };
  // Each pair sets how the sandbox shapes each schema item and the list around them. Every shape
  // must give the same names in the same order.
  for (const Form& f : std::vector<Form>{{"schema", "schemas"},
                                         {"schemaName", "items"},
                                         {"name", "list"},
                                         {"text", "schemas"},
                                         {"mixed", "list"},
                                         {"mixed", "emptySchemasThenItems"}}) {
    // Settings are replaced on each pass, so each form is checked on its own and not mixed with
    // the previous one.
    hub.control("POST", "/__sandbox/settings", {{"schemasItemForm", f.item}, {"schemasListForm", f.list}});
    EXPECT_EQ(list_source_schemas(session, kCrm), expected) << f.item << " / " << f.list;
  }
  // A bare text list, unlike text items inside a "schemas" list above, is not understood: the
  // answer is an empty list plus a warning, not an exception.
  hub.control("POST", "/__sandbox/settings", {{"schemasListForm", "text"}});
  LogLines logs;
  EXPECT_TRUE(list_source_schemas(session, kCrm).empty());
  EXPECT_TRUE(logs.has("Unexpected schemas discovery response for pipeline " + kCrm));
  // Every listing asked the source agent.
  for (const auto& e : sent("GET", "/discovery/schemas"))
    EXPECT_EQ(e["path"], "/pipelines/" + kCrm + "/agents/agt-crm-pg-src/discovery/schemas");
}

TEST_F(BulkOperations, TablesOfASchemaAreSorted) {
  std::vector<std::string> expected = names_of(seed_schema("crm_postgres", "operations")["tables"], "name");
  // This guards the test itself: if the seed were already sorted, the sort check below would pass
  // even when the listing does not sort.
  ASSERT_FALSE(std::is_sorted(expected.begin(), expected.end())) << "the seed lists them unsorted";
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(list_source_tables(session, kCrm, "operations"), expected);
  // Exactly one tables request is sent, and it carries the schema as a query parameter rather than
  // in the path.
  Json asked = sent("GET", "/discovery/tables");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["query"]["schema"], "operations");
  // An unknown schema gives an empty list, not an error.
  EXPECT_TRUE(list_source_tables(session, kCrm, "no_such_schema").empty());
}

TEST_F(BulkOperations, PipelinesWithoutAUsableSourceAgentAreRefused) {
  struct Case {
    const char* what;
    std::string pipeline;
    Json config;  // the configuration the hub answers; null: the seed's
    std::string message;
  };
  // The regex is anchored so that only the pipeline's own config request is replaced, and requests
  // whose paths merely contain "/config" are left alone.
  const std::string config_path = "^/pipelines/" + kCrm + "/config$";
  // The four cases are: no agents at all; an agents value that is an object instead of a list,
  // quoted back in compact JSON; a target but no source; and a source with an empty id.
  for (const Case& c : std::vector<Case>{
           {"no agents", kUnconfigured, nullptr, "No SOURCE agent found for pipeline '" + kUnconfigured + "'"},
           {"agents not a list", kCrm, Json{{"agents", {{"a", 1}}}},
            "Unexpected agents payload for pipeline '" + kCrm + "': {\"a\":1}"},
           {"only a target", kCrm, Json{{"agents", {{{"agentType", "TARGET"}, {"agentId", "t"}}}}},
            "No SOURCE agent found for pipeline '" + kCrm + "'"},
           {"source without an id", kCrm, Json{{"agents", {{{"agentType", "SOURCE"}, {"agentId", ""}}}}},
            "SOURCE agent for pipeline '" + kCrm + "' is missing an ID"},
       }) {
    // Earlier rules are cleared first, so each case starts from the seed's answers.
    hub.control("DELETE", "/__sandbox/fail");
    // A 200 rule with a body does not fail the request. It makes the hub answer with this
    // configuration in place of the seed's.
    if (!c.config.is_null()) hub.fail({{"path", config_path}, {"status", 200}, {"body", c.config}});
    try {
      list_source_tables(session, c.pipeline, "public");
      // ADD_FAILURE does not stop the loop, so the remaining cases are still checked.
      ADD_FAILURE() << c.what << ": no error";
    } catch (const SourceAgentError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.what;
    }
  }
  // Every refusal happens before any discovery request reaches the agent.
  EXPECT_TRUE(sent("GET", "/discovery/").empty());
}

TEST(BulkColumnRules, MetadataAndKeysFollowTheDiscoveredColumns) {
  // The input mixes a valid column, a bare string, a column with an empty name, and a second
  // "order_id" to show how each helper treats them.
  const Json columns = Json::parse(R"([
    {"name": "order_id", "id": 7, "type": "BIGINT", "isPrimaryKey": true, "ordinalPosition": 1,
     "dataLength": null, "isNullable": false, "charSet": null},
    "not a column",
    {"name": "", "id": 9, "isPrimaryKey": true},
    {"name": "line_no", "type": null, "isPrimaryKey": true, "numericPrecision": 5, "charSet": "37"},
    {"name": "order_id", "id": 8, "isPrimaryKey": true, "ordinalPosition": null},
    {"name": "note", "id": 10, "isPrimaryKey": "true"}
  ])");
  // Only objects with a non-empty name and isPrimaryKey equal to boolean true count, so "note"
  // with the string "true" is left out. The repeated "order_id" appears once, at its first
  // position.
  EXPECT_EQ(primary_key_names(columns), (std::vector<std::string>{"order_id", "line_no"}));

  LogLines logs;
  const Json meta = column_metadata(columns, "sales", "orders");
  // Four entries remain: the bare string and the empty-name item are dropped, but the second
  // "order_id" is kept, so metadata does not remove duplicates the way the key list does.
  ASSERT_EQ(meta.size(), 4u);
  // A missing numericPrecision or numericScale becomes 0 and a missing isNullable becomes false. A
  // dataLength present as null stays null, and a null charSet is left out.
  EXPECT_EQ(meta[0], Json::parse(R"({"name": "order_id", "type": "BIGINT", "dataLength": null, "numericPrecision": 0,
    "numericScale": 0, "isNullable": false, "id": 7, "ordinalPosition": 1})"));
  // No id at list position 4 (every item counts): id and position 4.
  EXPECT_EQ(meta[1], Json::parse(R"({"name": "line_no", "type": null, "dataLength": 0, "numericPrecision": 5,
    "numericScale": 0, "isNullable": false, "id": 4, "ordinalPosition": 4, "charSet": "37"})"));
  // The warning names schema.table and the fallback index it used.
  EXPECT_TRUE(logs.has("Column 'line_no' in table sales.orders is missing 'id' field in API response, using fallback index 4"));
  EXPECT_EQ(meta[2]["ordinalPosition"], nullptr);  // present and null stays null
  // meta[2] is the second "order_id", which has no charSet in the input, and none is added.
  EXPECT_FALSE(meta[2].contains("charSet"));
  // Keys are listed in the map's order.
  std::vector<std::string> keys;
  // The key order is fixed, with charSet last and only present when the input had one.
  for (auto it = meta[1].begin(); it != meta[1].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "type", "dataLength", "numericPrecision", "numericScale",
                                            "isNullable", "id", "ordinalPosition", "charSet"}));

  // An answer that is not an object, and an object without a "columns" list, both give an empty
  // result, each with its own warning.
  EXPECT_FALSE(discovered_columns(Json::array(), "p", "s", "t"));
  EXPECT_TRUE(logs.has("Unexpected columns discovery response for pipeline p schema s table t"));
  EXPECT_FALSE(discovered_columns(Json{{"tableName", "t"}}, "p", "s", "t"));
  EXPECT_TRUE(logs.has("Columns discovery payload missing 'columns' list for pipeline p schema s table t"));
}

// ------------------------------------------------------------- template

TEST(BulkTemplateRequests, RefusalsInTheirOrder) {
  struct Case {
    BulkTemplateRequest request;
    std::optional<std::string> refusal;
  };
  // Refusals are checked in this order: pipeline, source schema, target schema, tables. The first
  // case lacks every field but reports only the pipeline. Tables that are all empty names count as
  // none, while one non-empty name is enough.
  for (const Case& c : std::vector<Case>{
           {{"", "", "", {}}, "pipelineId is required"},
           {{"p", "", "", {"a"}}, "sourceSchema is required"},
           {{"p", "s", "", {"a"}}, "targetSchema is required"},
           {{"p", "s", "t", {}}, "tableNames must contain at least one table"},
           {{"p", "s", "t", {"", ""}}, "tableNames must contain at least one table"},
           {{"p", "s", "t", {"", "a"}}, std::nullopt},
       })
    EXPECT_EQ(bulk_template_refusal(c.request), c.refusal);
  // Empty names are dropped and the first occurrence is kept. The comparison is case-sensitive, so
  // "A" and "a" both stay.
  EXPECT_EQ(distinct_table_names({"A", "", "A", "B", "a"}), (std::vector<std::string>{"A", "B", "a"}));
  // The quote, the CR and the LF each become an underscore, so the name cannot end the quoted
  // filename or start a new header line. The colon and spaces pass through unchanged.
  EXPECT_EQ(attachment_disposition("template_a\"b\r\nX: y_s.yaml"), "attachment; filename=\"template_a_b__X: y_s.yaml\"");
}

TEST_F(BulkOperations, TemplateDescribesTheChosenTables) {
  // The request repeats "stock_levels", includes an empty name, and spells "SHIPMENTS" as the seed
  // does. The whitelist below must come out de-duplicated and in request order.
  const BulkTemplateRequest request{kCrm, "operations", "ANALYTICS",
                                    {"stock_levels", "", "stock_levels", "audit_trail", "SHIPMENTS"}};
  const BulkTemplate t = build_bulk_template(session, request);
  // The name is template_, then the pipeline and the source schema, then an 8-digit date and a
  // 6-digit time.
  EXPECT_TRUE(std::regex_match(t.file_name, std::regex("template_" + kCrm + "_operations_\\d{8}_\\d{6}\\.yaml")))
      << t.file_name;

  const Json doc = yaml_load(t.yaml);
  ASSERT_TRUE(doc.is_object());
  // The document has a single top-level key: the source schema's name.
  ASSERT_EQ(doc.size(), 1u);
  const Json& section = doc["operations"];
  EXPECT_EQ(section["target"], "ANALYTICS");
  const std::vector<std::string> chosen = {"stock_levels", "audit_trail", "SHIPMENTS"};
  EXPECT_EQ(names_of(section["tables"]["whitelist"]), chosen);
  for (const auto& name : chosen) {
    const Json& seeded = seed_table("crm_postgres", "operations", name);
    const Json& entry = section["tables"]["custom"][name];
    EXPECT_EQ(names_of(entry["keys"]), seed_keys(seeded)) << name;
    EXPECT_EQ(names_of(entry["columns"], "name"), seed_column_names(seeded)) << name;
    // Column ids count from 1.
    EXPECT_EQ(entry["columns"][0]["id"], 1) << name;
  }
  EXPECT_EQ(section["tables"]["custom"]["stock_levels"]["keys"].size(), 2u) << "a composite key";
  EXPECT_TRUE(section["tables"]["custom"]["audit_trail"]["keys"].empty()) << "a table without a key";
  EXPECT_EQ(section["sourceType"], "SQL");
  EXPECT_EQ(section["targetType"], "SQL");
  // Section keys in the document's order, and the reference writer's text.
  std::vector<std::string> keys;
  for (auto it = section.begin(); it != section.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"target", "tables", "sourceType", "targetType"}));
  // The YAML text must equal the reference Python-style dump of the parsed document byte for byte,
  // including the unindented list items under whitelist checked next.
  EXPECT_EQ(t.yaml, test::python_dump_many({doc})[0]);
  EXPECT_NE(t.yaml.find("  tables:\n    whitelist:\n    - stock_levels\n"), std::string::npos) << t.yaml;
}

TEST_F(BulkOperations, TemplateTakesTheKindsOfTheAgents) {
  // Types come from the pipeline's agents rather than being fixed: here the source is SQL and the
  // target is NoSQL.
  const Json& shop_table = seed_schema("shop_mysql", "shop")["tables"][0];
  const BulkTemplate t =
      build_bulk_template(session, {kShop, "shop", "shop_events", {shop_table["name"].get<std::string>()}});
  const Json doc = yaml_load(t.yaml);
  EXPECT_EQ(doc["shop"]["sourceType"], "SQL");
  EXPECT_EQ(doc["shop"]["targetType"], "NoSQL");
}

TEST_F(BulkOperations, ATableWhoseDiscoveryFailsGetsNoColumns) {
  // The second column discovery fails; the others answer.
  hub.fail({{"path", "/discovery/columns$"}, {"after", 1}, {"times", 1}, {"status", 503}});
  LogLines logs;
  const BulkTemplate t = build_bulk_template(session, {kCrm, "operations", "OPS", {"carriers", "routes", "tax_codes"}});
  const Json custom = yaml_load(t.yaml)["operations"]["tables"]["custom"];
  // The failed table keeps an empty key list and gets no columns entry. A single failure costs it
  // both its keys and its metadata, while the tables before and after it are complete.
  EXPECT_EQ(custom["routes"], Json::parse(R"({"keys": []})"));
  EXPECT_EQ(names_of(custom["carriers"]["keys"]), seed_keys(seed_table("crm_postgres", "operations", "carriers")));
  EXPECT_FALSE(custom["tax_codes"]["columns"].empty());
  EXPECT_TRUE(logs.has("Failed to discover primary keys for operations.routes on pipeline " + kCrm));
  EXPECT_TRUE(logs.has("Failed to discover column metadata for operations.routes on pipeline " + kCrm));
}

TEST_F(BulkOperations, UnreadableAgentsGiveAnErrorInsteadOfADocument) {
  // A config request that fails raises VantorRequestError, while a pipeline without a source
  // raises SourceAgentError. Neither reaches column discovery.
  hub.fail({{"path", "^/pipelines/" + kCrm + "/config$"}, {"status", 502}});
  EXPECT_THROW(build_bulk_template(session, {kCrm, "operations", "OPS", {"carriers"}}), VantorRequestError);
  EXPECT_THROW(build_bulk_template(session, {kUnconfigured, "public", "OPS", {"carriers"}}), SourceAgentError);
  EXPECT_TRUE(sent("GET", "/discovery/columns").empty());
}

// ------------------------------------------------------------- creation

TEST_F(BulkOperations, CreatesEntitiesForTheSelectionOnly) {
  // Names are matched without regard to case; an unknown one is passed over.
  const BulkCreateOutcome out = create(kCrm, "operations", "OPS", {"shipments", "warehouses", "not_there"});
  ASSERT_TRUE(out.success) << out.error.value_or("");
  // The counts cover only the tables that matched; the unknown name adds neither to total nor to
  // failed.
  EXPECT_EQ(out.result, Json::parse(R"({"successful": 2, "failed": 0, "total": 2})"));
  EXPECT_FALSE(out.error);
  EXPECT_NE(std::find(out.logs.begin(), out.logs.end(), "- Total regular entities: 2"), out.logs.end());

  const Json entities = stored_entities();
  std::set<std::string> names;
  for (const auto& e : entities) names.insert(e["entityName"].get<std::string>());
  // Entity names use the seed's spelling of the table, so the request "shipments" is stored as
  // "operations.SHIPMENTS".
  EXPECT_EQ(names, (std::set<std::string>{"operations.SHIPMENTS", "operations.warehouses"}));
  for (const auto& entity : entities) {
    const std::string table = entity["entityName"].get<std::string>().substr(std::string("operations.").size());
    const auto expected = seed_columns(seed_table("crm_postgres", "operations", table));
    // The source agent entity comes first and the target second.
    ASSERT_EQ(entity["agentEntities"].size(), 2u);
    const Json& source = entity["agentEntities"][0];
    const Json& target = entity["agentEntities"][1];
    EXPECT_EQ(source["agentId"], "agt-crm-pg-src");
    EXPECT_EQ(target["agentId"], "agt-wh-snow-tgt");
    EXPECT_EQ(source["table"]["schema"], "operations");
    EXPECT_EQ(source["table"]["name"], table);
    ASSERT_EQ(source["columns"].size(), expected.size()) << table;
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(source["columns"][i]["name"], expected[i].first) << table;
      // Every column is marked isPK exactly as the seed marks it, position by position.
      EXPECT_EQ(source["columns"][i]["isPK"], expected[i].second) << table << "." << expected[i].first;
    }
  }
}

TEST_F(BulkOperations, FailuresComeBackInTheOutcome) {
  struct Case {
    const char* what;
    std::string pipeline;
    std::vector<std::string> tables;
    Json rule;  // null: none
    std::string error;
  };
  // Cases: a selection where nothing matches, reported sorted and Python-quoted; a pipeline with
  // no agents; a refused tables discovery, whose text is checked after the loop; and a refused
  // entities PUT.
  for (const Case& c : std::vector<Case>{
           {"nothing matches", kCrm, {"zzz", "nope"}, nullptr,
            "No matching tables found in discovery for schema 'operations' and selection ['nope', 'zzz']"},
           {"no agents", kUnconfigured, {"carriers"}, nullptr,
            "Could not find required agents. Source (SQL): None, Target (SQL): None"},
           {"the hub refuses the discovery", kCrm, {"carriers"},
            Json{{"path", "/discovery/tables$"}, {"status", 500}, {"body", {{"exceptionMessage", "agent offline"}}}},
            ""},
           {"the chunk is refused", kCrm, {"carriers", "routes"},
            Json{{"method", "PUT"}, {"path", "/config/entities$"}, {"status", 500}},
            "Some entities failed: 2 out of 2"},
       }) {
    // Each case starts with no fail rules, so one case's rule cannot affect the next.
    hub.control("DELETE", "/__sandbox/fail");
    if (!c.rule.is_null()) hub.fail(c.rule);
    const BulkCreateOutcome out = create(c.pipeline, "operations", "OPS", c.tables);
    EXPECT_FALSE(out.success) << c.what;
    ASSERT_TRUE(out.error) << c.what;
    // An empty expected text only requires that some error exists.
    if (!c.error.empty()) {
      EXPECT_EQ(*out.error, c.error) << c.what;
    }
    // Except when a chunk is refused, the last log line repeats the error after "ERROR: ".
    // rfind(..., 0) == 0 is a prefix test.
    if (c.error.rfind("Some entities failed", 0) != 0) {
      ASSERT_FALSE(out.logs.empty()) << c.what;
      EXPECT_EQ(out.logs.back(), "ERROR: " + *out.error) << c.what;
    }
  }
  // The hub's own message is added to the error's text.
  hub.control("DELETE", "/__sandbox/fail");
  hub.fail({{"path", "/discovery/tables$"}, {"status", 500}, {"body", {{"exceptionMessage", "agent offline"}}}});
  const BulkCreateOutcome refused = create(kCrm, "operations", "OPS", {"carriers"});
  ASSERT_TRUE(refused.error);
  EXPECT_TRUE(refused.error->ends_with(": agent offline")) << *refused.error;
  // The error starts with the failed request's description and ends with the hub's
  // exceptionMessage after ": ".
  EXPECT_EQ(refused.error->rfind("Vantor request GET", 0), 0u) << *refused.error;
}

TEST_F(BulkOperations, ANoSqlTargetGetsNoTables) {
  const std::string table = seed_schema("shop_mysql", "shop")["tables"][0]["name"];
  // The NoSQL target never has its tables looked up, even with create_tables set, yet the one
  // entity is still stored.
  const BulkCreateOutcome shop = create(kShop, "shop", "shop_events", {table}, /*create_tables=*/true);
  EXPECT_TRUE(shop.success) << shop.error.value_or("");
  EXPECT_TRUE(sent("GET", "/config/entities/schemas/").empty());
  EXPECT_EQ(stored_entities().size(), 1u);

  // The same request for a relational target looks its table up.
  const BulkCreateOutcome crm = create(kCrm, "operations", "OPS", {"carriers"}, /*create_tables=*/true);
  EXPECT_TRUE(crm.success) << crm.error.value_or("");
  // With a relational target and create_tables set, the target schema's tables are requested.
  EXPECT_FALSE(sent("GET", "/config/entities/schemas/OPS/tables/").empty());
}

TEST_F(BulkOperations, OverlappingCreationsKeepTheirOwnOutput) {
  struct Call {
    std::vector<std::string> tables;
    BulkCreateOutcome out;
  };
  // calls is fully built before any thread starts and never resized, so each thread's reference to
  // its own Call stays valid. Each thread writes only its own out.
  std::vector<Call> calls = {{{"carriers"}, {}}, {{"routes", "tax_codes", "currencies"}, {}}, {{"barcodes", "shifts"}, {}}};
  std::vector<std::thread> threads;
  for (auto& c : calls)
    threads.emplace_back([&c, this] { c.out = create(kCrm, "operations", "OPS", c.tables); });
  for (auto& t : threads) t.join();
  for (const auto& c : calls) {
    ASSERT_TRUE(c.out.success) << c.out.error.value_or("");
    size_t totals = 0;
    for (const auto& line : c.out.logs)
      if (line.rfind("- Total regular entities: ", 0) == 0) {
        ++totals;
        EXPECT_EQ(line, "- Total regular entities: " + std::to_string(c.tables.size()));
      }
    // One run's summary must never appear in another run's logs, so each outcome holds exactly one
    // total, equal to its own table count.
    EXPECT_EQ(totals, 1u) << "one summary per call, never another call's";
  }
}

TEST(BulkSelection, DocumentAndMatching) {
  // The name passed here appears both as the outer key and as the section key. The whitelist keeps
  // the given order and case.
  const Json doc = selection_document("schemas", "T", {"a", "B"});
  EXPECT_EQ(doc, Json::parse(R"({"schemas": {"schemas": {"target": "T", "tables": {"whitelist": ["a", "B"]}}}})"));
  // Entries are matched without regard to case, through a "name" or "tableName" field or as a
  // plain string. Empty names and non-string values such as 7 are dropped, and unknown selections
  // like "gone" are ignored. The discovered entries are returned unchanged, in discovery order.
  const Json discovered = Json::parse(R"(["Orders", {"name": "LINES"}, {"tableName": "notes"}, {"name": ""}, 7])");
  EXPECT_EQ(matching_tables(discovered, {"orders", "lines", "NOTES", "gone"}),
            Json::parse(R"(["Orders", {"name": "LINES"}, {"tableName": "notes"}])"));
  // Items use single quotes unless they contain one, then double quotes, and each backslash is
  // doubled, as in a Python list's text.
  EXPECT_EQ(quoted_list_text({"a", "it's", "b\\c"}), "['a', \"it's\", 'b\\\\c']");
}

}  // namespace
}  // namespace qv
