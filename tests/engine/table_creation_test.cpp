// Target table creation against the sandbox hub: only missing tables are
// created, with the column records the rules give; the casing retry; targets
// that take no tables; the column rules on their own; and the
// create_all_tables command.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/text.h"
#include "engine/engine_harness.h"
#include "engine/table_creation.h"
#include "support/process.h"
#include "support/test_data.h"

namespace fs = std::filesystem;
using qv::Json;

namespace {

using qv::test::kCrm;


// Each name maps to one file under the scratch tables directory, so a later call with the same
// name overwrites it.
std::string write_doc(const std::string& name, const std::string& text) {
  const fs::path dir = fs::path(qv::test::scratch_dir()) / "tables";
  fs::create_directories(dir);
  qv::write_file((dir / name).string(), text);
  return (dir / name).string();
}

// "GET name" / "PUT name" for each table request of the journal.
std::vector<std::string> table_requests() {
  std::vector<std::string> out;
  const std::string marker = "/config/entities/schemas/ANALYTICS/tables/";
  for (const auto& r : qv::test::journal_requests()) {
    const std::string path = r.value("path", "");
    const auto at = path.find(marker);
    if (at == std::string::npos) continue;
    std::string rest = path.substr(at + marker.size());
    const bool statement = rest.find("/statements/create-table") != std::string::npos;
    // Only the text before the first slash is kept. A table name holding a slash arrives encoded
    // as %2F, so it is not cut.
    if (statement) rest = rest.substr(0, rest.find('/'));
    out.push_back(r.value("method", "") + " " + rest + (statement ? " statement" : ""));
  }
  return out;
}

Json statement_bodies() {
  Json out = Json::array();
  for (const auto& r : qv::test::journal_requests("PUT", "/config/entities/statements/create-table"))
    out.push_back(r["body"]["statement"]);
  return out;
}

// Each call starts from a fresh hub state and rewrites crm.yaml, so journal checks after it see
// only this run.
qv::test::RunOutcome run_crm(const std::string& doc, bool create_tables = true) {
  qv::test::EngineRunArgs args;
  args.token = qv::test::fresh_hub_state();
  args.pipeline = kCrm;
  args.source_schema = "public";
  args.target_schema = "ANALYTICS";
  args.yaml_file = write_doc("crm.yaml", doc);
  args.create_tables = create_tables;
  return qv::test::run_engine(args);
}

TEST(TableCreation, ARunCreatesOnlyTheMissingTables) {
  const auto run = run_crm(
      "public:\n  target: ANALYTICS\n  tables:\n"
      "    whitelist: [customers, orders, order_items, inventory/stock, CustomerNotes, audit_log]\n"
      "    custom:\n      CustomerNotes:\n        name: Customers\n      audit_log:\n        name: '2024'\n");
  ASSERT_FALSE(run.error) << *run.error;
  // The expected sequence: a missing name is looked up again in upper case, or in lower case when
  // it already has capitals, and a statement is sent only if both lookups fail. "2024" has no
  // letters, so it gets no second lookup. `customers` is found at once.
  EXPECT_EQ(table_requests(),
            (std::vector<std::string>{
                "GET customers",
                "GET orders", "GET ORDERS",                                  // exists in upper case
                "GET order_items", "GET ORDER_ITEMS", "PUT order_items statement",
                "GET 2024", "PUT 2024 statement",                            // no letters: no retry
                "GET inventory%2Fstock", "GET INVENTORY%2FSTOCK", "PUT inventory%2Fstock statement",
                "GET Customers", "GET customers"}));                         // exists in lower case
  EXPECT_TRUE(run.logged("Table ORDERS exists in schema ANALYTICS (using alternate casing)"));
  EXPECT_TRUE(run.logged("Trying lowercase version: customers"));
  EXPECT_TRUE(run.logged("table: customers already exists"));
  EXPECT_TRUE(run.logged("table: order_items does not exists, creating it"));
  const Json statements = statement_bodies();
  ASSERT_EQ(statements.size(), 3u);
  // Identifiers are quoted and key columns are NOT NULL. unit_price keeps precision and scale, and
  // the primary key lists order_id then line_no.
  EXPECT_EQ(statements[0],
            "CREATE TABLE \"ANALYTICS\".\"order_items\" (\n  \"order_id\" BIGINT NOT NULL,\n  \"line_no\" INTEGER NOT "
            "NULL,\n  \"product_id\" INTEGER NOT NULL,\n  \"quantity\" INTEGER,\n  \"unit_price\" NUMBER(10,2),\n  "
            "\"discount\" FLOAT,\n  PRIMARY KEY (\"order_id\", \"line_no\")\n)");

  // The column records the statement was generated from.
  const Json generated = qv::test::journal_requests("PUT", "/order_items/statements/create-table");
  ASSERT_EQ(generated.size(), 1u);
  const Json& columns = generated[0]["body"]["columns"];
  ASSERT_EQ(columns.size(), 6u);
  const Json first = {{"$keys", {"id", "tableId", "name", "position", "dataType", "charMaxLength", "charOctetLength",
                                 "charSet", "collationName", "numPrec", "numPrecRadix", "numScale", "datetimePrec",
                                 "isPK", "isIdentity", "isNullable", "columnDefault", "udtCategory", "udtName"}},
                      {"id", 1}, {"tableId", 0}, {"name", "order_id"}, {"position", 1}, {"dataType", "BIGINT"},
                      {"charMaxLength", 0}, {"charOctetLength", nullptr}, {"charSet", nullptr},
                      {"collationName", nullptr}, {"numPrec", 0}, {"numPrecRadix", nullptr}, {"numScale", 0},
                      {"datetimePrec", nullptr}, {"isPK", true}, {"isIdentity", false}, {"isNullable", false},
                      {"columnDefault", nullptr}, {"udtCategory", nullptr}, {"udtName", nullptr}};
  if (auto d = qv::test::json_subset_diff(first, columns[0])) ADD_FAILURE() << *d;
  // The record splits NUMBER(10,2) into dataType NUMBER with numPrec 10 and numScale 2. unit_price
  // is the fifth column, so its id is 5.
  const Json price = {{"id", 5}, {"name", "unit_price"}, {"dataType", "NUMBER"}, {"numPrec", 10}, {"numScale", 2},
                      {"isPK", false}, {"isNullable", true}};
  if (auto d = qv::test::json_subset_diff(price, columns[4])) ADD_FAILURE() << *d;

  // The hub now has the tables: the entities were built against them.
  bool saw_created = false;
  // The second agent entity of public.order_items has all six columns, which shows the entity was
  // built after the table was created.
  for (const auto& chunk : qv::test::entity_chunks(kCrm))
    for (const auto& e : chunk)
      if (e["entityName"] == "public.order_items") {
        saw_created = true;
        EXPECT_EQ(e["agentEntities"][1]["columns"].size(), 6u);
      }
  EXPECT_TRUE(saw_created);
}

TEST(TableCreation, TargetsThatTakeNoTablesGetNone) {
  struct Case {
    const char* name;
    std::string pipeline;
    const char* source_schema;
    const char* target_schema;
    const char* target_type;
    bool create_tables;
    const char* log;
  } cases[] = {
      {"nosql", "7f3c1a20-shop-0003", "shop", "shop_events", "NoSQL", true,
       "Skipping table creation for orders - target is NoSQL"},
      {"object store", "7f3c1a20-lake-0007", "topics", "raw-zone", " Object Store ", true,
       "Skipping table creation for telemetry.readings - target is  Object Store "},
      {"switch off", kCrm, "public", "ANALYTICS", "SQL", false,
       "CREATE_TABLE_IF_NOT_EXISTS is disabled - assuming all tables exist"},
  };
  for (const auto& c : cases) {
    qv::test::EngineRunArgs args;
    args.token = qv::test::fresh_hub_state();
    args.pipeline = c.pipeline;
    args.source_schema = c.source_schema;
    args.target_schema = c.target_schema;
    args.target_type = c.target_type;
    args.create_tables = c.create_tables;
    const auto run = qv::test::run_engine(args);
    EXPECT_FALSE(run.error) << c.name;
    EXPECT_TRUE(run.logged(c.log)) << c.name;
    // "/config/entities/s" matches both the schemas/.../tables lookups and the statements paths.
    // This check therefore asserts that no table was looked up or created.
    for (const auto& r : qv::test::journal_requests())
      EXPECT_EQ(r.value("path", "").find("/config/entities/s"), std::string::npos) << c.name << ": " << r["path"];
  }
}

TEST(TableCreation, AFailingStatementEndsTheRunEvenWhenErrorsAreSkipped) {
  for (bool skip : {true, false}) {
    qv::test::EngineRunArgs args;
    args.token = qv::test::fresh_hub_state();
    // Every create-table PUT answers 500.
    qv::test::engine_sandbox().fail({{"method", "PUT"}, {"path", "/statements/create-table$"}, {"status", 500}});
    args.pipeline = kCrm;
    args.source_schema = "public";
    args.target_schema = "ANALYTICS";
    args.yaml_file = write_doc("fail.yaml", "public:\n  tables:\n    whitelist: [order_items]\n");
    args.create_tables = true;
    args.skip_errors = skip;
    const auto run = qv::test::run_engine(args);
    // Whether or not errors are skipped, the run writes the failure marker and sends no entity
    // chunks.
    EXPECT_TRUE(run.failure_marker) << skip;
    EXPECT_TRUE(qv::test::entity_chunks(kCrm).empty()) << skip;
    EXPECT_TRUE(run.logged("Error: Vantor request PUT /pipelines/7f3c1a20-crm-0001/config/entities/schemas/ANALYTICS/"
                           "tables/order_items/statements/create-table failed"))
        << skip;
  }
}

// --- The column rules, without a hub. ---

Json columns_for(const Json& entry, const Json& keys = Json::array(), const Json& discovered = Json::array()) {
  // A default context has no node information, so column types pass through unchanged.
  qv::TableCreationContext context;  // no node information: types stay as they are
  // build_table_columns returns an empty optional when it declines to build records. That is
  // turned into a null Json here, which is what the "not created" case expects.
  const auto out = qv::build_table_columns(context, {"t", "s", keys, Json{{"columns", discovered}}, entry});
  return out ? *out : Json();
}

TEST(TableColumns, RecordsFollowTheEntryThenDiscovery) {
  const Json discovered = Json::parse(R"j([
    {"id": 7, "position": 3, "name": "Id", "dataType": "INTEGER", "isPK": "Y"},
    {"id": 8, "name": "label", "dataType": "VARCHAR", "charMaxLength": 40, "isNullable": true},
    {"id": 9, "name": "note", "dataType": "NVARCHAR", "charMaxLength": "x"}])j");
  // The cases trace several rules. Bare targetOnlyColumns names become varchar(1024) columns that
  // are not null and not keys. Metadata accepts alternate keys such as type, data_length,
  // is_nullable, ordinalPosition and numeric_precision. An entry with an empty name is skipped but
  // still uses its slot, so `w` becomes id 4. A type-less column falls back to varchar, and a
  // non-integer scale such as "2.5" becomes 0.
  struct Case {
    const char* name;
    Json entry;
    Json keys;
    Json expected;  // subset of each record, or null for "not created"
  } cases[] = {
      {"targetOnlyColumns as names", {{"targetOnlyColumns", {"A", "B"}}}, Json::array(),
       Json::parse(R"j([{"id":1,"position":1,"name":"A","dataType":"varchar","charMaxLength":1024,"numPrec":0,
                        "numScale":0,"isNullable":false,"isPK":false},
                       {"id":2,"position":2,"name":"B","dataType":"varchar","charMaxLength":1024,"isNullable":false}])j")},
      {"targetOnlyColumns as maps",
       {{"targetOnlyColumns", Json::parse(R"j([{"name":"ts","type":"TIMESTAMP","dataLength":0,"isNullable":true},
                                             {"name":"code","dataType":"CHAR","dataLength":-3,"numPrec":"4"}])j")}},
       Json::array({"code"}),
       Json::parse(R"j([{"name":"ts","dataType":"TIMESTAMP","charMaxLength":0,"isNullable":true},
                       {"name":"code","dataType":"CHAR","charMaxLength":1024,"numPrec":4,"isPK":true,
                        "isNullable":false}])j")},
      {"column metadata",
       {{"columns", Json::parse(R"j([{"name":"v","dataType":"VARCHAR","dataLength":0},
                                   {"name":"n","type":"INTEGER","ordinalPosition":9,"id":"12"},
                                   {"name":"","dataType":"DATE"},
                                   {"name":"w","targetDataType":"NVARCHAR(50)","data_length":"20",
                                    "is_nullable":" No ","numeric_precision":3,"is_primary_key":true},
                                   {"name":"flag","isNullable":"YES","numericScale":"2.5"}])j")}},
       Json::array(),
       Json::parse(R"j([{"id":1,"position":1,"name":"v","dataType":"VARCHAR","charMaxLength":1024,"isNullable":true},
                       {"id":12,"position":9,"name":"n","dataType":"INTEGER","charMaxLength":0,"isNullable":true},
                       {"id":4,"position":4,"name":"w","dataType":"NVARCHAR(50)","charMaxLength":20,"numPrec":3,
                        "isNullable":false,"isPK":true},
                       {"id":5,"name":"flag","dataType":"varchar","charMaxLength":1024,"numScale":0,
                        "isNullable":true}])j")},
      {"column mappings: not created",
       {{"columns", Json::parse(R"j([{"name":"a","dataType":"INTEGER"},{"source":"a","target":"b"}])j")}},
       Json::array(), nullptr},
      {"discovered columns with keys by name and alias", Json::object(),
       Json::parse(R"j([{"name":"label","alias":"ID"}])j"),
       Json::parse(R"j([{"id":3,"position":3,"name":"Id","charMaxLength":0,"isPK":true,"isNullable":false},
                       {"id":8,"position":8,"name":"label","charMaxLength":40,"isPK":true,"isNullable":true},
                       {"id":9,"position":9,"name":"note","dataType":"NVARCHAR","charMaxLength":0,"isPK":false,
                        "isNullable":false}])j")},
      {"metadata without usable names falls back to discovery",
       {{"columns", Json::parse(R"j([{"name":null}])j")}}, Json::array(),
       Json::parse(R"j([{"name":"Id"},{"name":"label"},{"name":"note"}])j")},
  };
  for (const auto& c : cases) {
    const Json out = columns_for(c.entry, c.keys, discovered);
    if (c.expected.is_null()) {
      EXPECT_TRUE(out.is_null()) << c.name << ": " << out.dump();
      continue;
    }
    if (auto d = qv::test::json_subset_diff(c.expected, out)) ADD_FAILURE() << c.name << ": " << *d;
    // Each record carries all 19 fields, whichever form it came from.
    for (const auto& record : out) EXPECT_EQ(record.size(), 19u) << c.name;
  }
}

TEST(TableColumns, LengthsAreNormalisedForSizedTypesOnly) {
  struct Case {
    const char* type;
    Json length;
    long expected;
  } cases[] = {{"VARCHAR", 0, 1024},     {"varchar2", "12", 12},     {" NVARCHAR2 (30)", nullptr, 1024},
               {"RAW", -1, 1024},        {"nvarchar", 0, 0},         {"NVARCHAR", "abc", 0},
               {"INTEGER", 10, 10},      {"CHAR", 2.9, 2},           {"varbinary", "x", 1024}};
  for (const auto& c : cases)
    EXPECT_EQ(qv::normalise_column_length(c.type, c.length), c.expected) << c.type << " " << c.length.dump();
}

// --- The command. ---

struct Cli {
  qv::test::CommandResult result;
  std::string log;
  bool failure_marker = false;
  bool complete_marker = false;
};

// HOME is removed first so that logs and lock markers from an earlier command cannot leak in.
// Extra environment entries are appended after the defaults. Every log file is concatenated, and
// the command is given up to 60 seconds.
Cli create_all_tables(const std::vector<std::string>& extra, const qv::test::EnvList& env_extra = {}) {
  qv::test::SandboxProcess& hub = qv::test::engine_sandbox();
  const std::string home = qv::test::scratch_dir() + "/tables-cli-home";
  fs::remove_all(home);
  std::vector<std::string> argv = {std::string(QV_BIN_DIR) + "/create_all_tables"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  qv::test::EnvList env = {{"VANTOR_URL", hub.base_url()}, {"SSL_ENABLED", "false"}, {"HOME", home},
                           {"LOG_DIR", home + "/logs"}, {"LOG_LEVEL", "INFO"}};
  env.insert(env.end(), env_extra.begin(), env_extra.end());
  Cli out;
  out.result = qv::test::run_command(argv, "", env, "", std::chrono::seconds(60));
  if (fs::exists(home + "/logs"))
    for (const auto& e : fs::directory_iterator(home + "/logs")) out.log += qv::read_file(e.path().string());
  // The failure and complete markers are lock files under the command's HOME.
  out.failure_marker = fs::exists(home + "/Library/Logs/QuorviaAutomator/locks/failure.lck");
  out.complete_marker = fs::exists(home + "/Library/Logs/QuorviaAutomator/locks/complete.lck");
  return out;
}

TEST(TablesCommand, CreatesTheMissingTablesAndTheDocumentsGroups) {
  const std::string token = qv::test::fresh_hub_state();
  // The group id " Lines " is trimmed to "Lines". The table named "LINES" is looked up again in
  // lower case and then created. "_default" creates no group, so the journal holds one group PUT.
  // `orders` is not whitelisted and is skipped.
  const std::string doc = write_doc(
      "command.yaml",
      "public:\n  target: ANALYTICS\n  tables:\n    whitelist: [customers, order_items, CustomerNotes]\n"
      "    custom:\n      order_items:\n        groupId: ' Lines '\n        name: LINES\n"
      "      CustomerNotes:\n        groupId: _default\n");
  // The target type "sql" in lower case is accepted. The command creates tables but sends no
  // entity chunks.
  const Cli run = create_all_tables({"--pipeline", kCrm, "--source-schema", "public", "--target-schema", "ANALYTICS",
                                     "--source-type", "SQL", "--target-type", "sql", "--yaml-file", doc, "--token",
                                     token});
  EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
  EXPECT_NE(run.log.find("Table creation completed successfully for pipeline " + std::string(kCrm)), std::string::npos);
  EXPECT_TRUE(run.complete_marker);
  EXPECT_NE(run.log.find("Created/retrieved group 'Lines' with ID: "), std::string::npos);
  EXPECT_NE(run.log.find("Skipping table: orders"), std::string::npos);
  EXPECT_EQ(table_requests(), (std::vector<std::string>{"GET customers", "GET LINES", "GET lines", "PUT LINES statement",
                                                        "GET CustomerNotes", "GET customernotes",
                                                        "PUT CustomerNotes statement"}));
  EXPECT_EQ(qv::test::journal_requests("PUT", "/config/groups").size(), 1u);
  EXPECT_TRUE(qv::test::entity_chunks(kCrm).empty());
}

TEST(TablesCommand, RefusalsAndSwitches) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    qv::test::EnvList env;
    int status;
    bool failure_marker;
    const char* log;
    bool statements;
  } cases[] = {
      {"target kind not sql", {"--target-type", "NoSQL"}, {}, 1, true, "Error: invalid target_type NoSQL", false},
      // Skipping does not turn a failure that ended the command into a success.
      {"skipped error", {"--target-type", "NoSQL", "--skip-errors"}, {}, 1, true,
       "Skipping error due to skip_errors=True", false},
      {"no agents", {"--target-type", "SQL", "--pipeline", "7f3c1a20-new-0008"}, {}, 1, true,
       "Expected 2 agents, found 0", false},
      {"setting off", {"--target-type", "SQL"}, {{"CREATE_TABLE_IF_NOT_EXISTS", "False"}}, 0, false,
       "table: order_items does not exists, skipping creation as CREATE_TABLE_IF_NOT_EXISTS is false", false},
      {"setting on", {"--target-type", "SQL"}, {{"CREATE_TABLE_IF_NOT_EXISTS", "TRUE"}}, 0, false,
       "table: order_items does not exists, creating it", true},
  };
  const std::string doc = write_doc("refusals.yaml", "public:\n  tables:\n    whitelist: [order_items]\n");
  for (const auto& c : cases) {
    const std::string token = qv::test::fresh_hub_state();
    std::vector<std::string> args = {"--pipeline", kCrm, "--source-schema", "public", "--target-schema", "ANALYTICS",
                                     "--source-type", "SQL", "--yaml-file", doc, "--token", token};
    // The "no agents" case depends on this: its second --pipeline replaces kCrm.
    args.insert(args.end(), c.args.begin(), c.args.end());  // a repeated option keeps its last value
    const Cli run = create_all_tables(args, c.env);
    EXPECT_EQ(run.result.exit_code, c.status) << c.name << "\n" << run.result.err;
    EXPECT_EQ(run.failure_marker, c.failure_marker) << c.name;
    EXPECT_NE(run.log.find(c.log), std::string::npos) << c.name;
    EXPECT_EQ(statement_bodies().size(), c.statements ? 1u : 0u) << c.name;
  }
  // This argument list stops at usage, with exit code 2 and the usage text on stderr. That is
  // distinct from the status 1 of the refusals above.
  const Cli usage = create_all_tables({"--pipeline", kCrm, "--chunk-size", "5"});
  EXPECT_EQ(usage.result.exit_code, 2);
  EXPECT_NE(usage.result.err.find("usage: create_all_tables"), std::string::npos) << usage.result.err;
}

}  // namespace
