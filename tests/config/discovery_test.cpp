// Discovery calls against the sandbox hub running as a separate process, and
// type mapping / filters over what it discovers.
#include <gtest/gtest.h>

#include "config/discovery.h"
#include "config/filters.h"
#include "config/type_mapping.h"
#include "hub/vantor_client.h"
#include "log/log.h"
#include "support/sandbox_process.h"

namespace qv {
namespace {

// The assertions below expect the hub to know this pipeline and both agents; the target agent is
// used here only to fetch node info.
constexpr const char* kPipeline = "7f3c1a20-crm-0001";
constexpr const char* kSourceAgent = "agt-crm-pg-src";
constexpr const char* kTargetAgent = "agt-wh-snow-tgt";

class Discovery : public ::testing::Test {
 protected:
  // One hub process is shared by every test in the suite; the session pairs what configure_vantor
  // returns for the hub's base URL with the hub's login token, which requests then send as a
  // Bearer header.
  static void SetUpTestSuite() {
    hub_ = new test::SandboxProcess();
    token_ = HubSession{configure_vantor(hub_->base_url()), hub_->login_token()};
  }
  // Frees the shared process once the suite ends; hub_ is set back to null so no stale pointer is
  // left behind.
  static void TearDownTestSuite() {
    delete hub_;
    hub_ = nullptr;
  }
  // Runs before each test: the DELETE on the sandbox fail path targets failure rules such as those
  // fail() adds, and emptying the journal makes last_request() see only this test's calls.
  void SetUp() override {
    hub_->control("DELETE", "/__sandbox/fail");
    hub_->clear_journal();
  }
  // The last request the hub received.
  Json last_request() {
    // The journal lists requests in arrival order, so back() is the newest; on an empty journal
    // the test is marked failed and a null Json is returned so the caller's lookups compare
    // against null.
    Json journal = hub_->journal();
    EXPECT_FALSE(journal.empty());
    return journal.empty() ? Json() : journal.back();
  }

  static test::SandboxProcess* hub_;
  static HubSession token_;
};
test::SandboxProcess* Discovery::hub_ = nullptr;
HubSession Discovery::token_;

// Each table id the hub reports must equal get_table_id over schema and name, so ids computed
// locally match the hub's; the request is then checked for method, path, schema query and token.
TEST_F(Discovery, TablesCarryTheGeneratedIdentifiers) {
  Json tables = get_agent_tables(token_, kPipeline, kSourceAgent, "public");
  ASSERT_TRUE(tables.is_array());
  ASSERT_GT(tables.size(), 3u);
  for (const Json& t : tables)
    EXPECT_EQ(t["id"].get<std::int64_t>(), get_table_id("public", t["name"].get<std::string>()))
        << t.dump();
  Json request = last_request();
  EXPECT_EQ(request["method"], "GET");
  EXPECT_EQ(request["path"], std::string("/pipelines/") + kPipeline + "/agents/" + kSourceAgent +
                                 "/discovery/tables");
  EXPECT_EQ(request["query"], Json::parse(R"({"schema": "public"})"));
  EXPECT_EQ(request["headers"]["authorization"], "Bearer " + token_.token);
}

// A name holding a slash is sent in the query as tableschema and tablename, unchanged, instead of
// inside the path.
TEST_F(Discovery, ColumnsOfATableWhoseNameHoldsASlash) {
  Json answer = get_table_columns(token_, kPipeline, kSourceAgent, "public", "inventory/stock");
  ASSERT_TRUE(answer.is_object());
  ASSERT_TRUE(answer["columns"].is_array());
  ASSERT_GE(answer["columns"].size(), 2u);
  EXPECT_EQ(answer["columns"][0]["name"], "sku");
  EXPECT_EQ(answer["columns"][1]["name"], "warehouse");
  Json request = last_request();
  EXPECT_EQ(request["query"], Json::parse(R"({"tableschema": "public", "tablename": "inventory/stock"})"));
}

TEST_F(Discovery, PipelineConfigurationAndAgents) {
  Json agents = get_pipeline_agents(token_, kPipeline);
  ASSERT_TRUE(agents.is_array());
  ASSERT_EQ(agents.size(), 2u);
  EXPECT_EQ(agents[0]["agentId"], kSourceAgent);
  EXPECT_EQ(agents[1]["agentType"], "TARGET");
  Json request = last_request();
  // Agents come from the pipeline's config endpoint with secrets included, not from an agents
  // path; the list keeps source first and target second.
  EXPECT_EQ(request["path"], std::string("/pipelines/") + kPipeline + "/config");
  EXPECT_EQ(request["query"], Json::parse(R"({"include_secrets": "true"})"));
}

// Each column's discovered type is mapped to a target type using both agents' node info, keyed by
// column name.
TEST_F(Discovery, MappingDiscoveredColumnsThroughBothMatrices) {
  Json source_info = get_node_info(token_, kPipeline, kSourceAgent);
  Json target_info = get_node_info(token_, kPipeline, kTargetAgent);
  ASSERT_TRUE(source_info["dataTypesMatrix"].is_array());
  ASSERT_TRUE(target_info["dataTypeCompatibilityMatrix"].is_object());
  Json columns = get_table_columns(token_, kPipeline, kSourceAgent, "public", "customers");
  std::map<std::string, std::string> mapped;
  for (const Json& c : columns["columns"])
    mapped[c["name"].get<std::string>()] =
        map_data_type(c["dataType"].get<std::string>(), source_info, target_info);
  // Exact neutral match, compatibility groups and the source default fallback.
  EXPECT_EQ(mapped["customer_id"], "INTEGER");
  EXPECT_EQ(mapped["phone"], "VARCHAR");
  EXPECT_EQ(mapped["created_at"], "TIMESTAMP_NTZ");
  EXPECT_EQ(mapped["balance"], "NUMBER");
  EXPECT_EQ(mapped["profile"], "OBJECT");       // JSON has no default on the target
  EXPECT_EQ(mapped["external_ref"], "VARCHAR");  // UUID via the "text" group
  EXPECT_EQ(mapped["age_group"], "INTEGER");     // SHORT via the "numeric" group
  EXPECT_EQ(mapped["membership"], "INTERVAL");   // no group member on the target

  // Collects the lines printed while it is in scope.
  OutputCapture capture;
  Json filter = process_filter_clauses(
      Json::parse(R"({"clauses": [{"column": "balance", "operation": "GreaterThan", "value": 100}]})"),
      columns, get_table_id("public", "customers"), source_info, target_info);
  ASSERT_TRUE(filter.is_object());
  EXPECT_EQ(filter["clauses"][0]["column"]["dataType"], "NUMBER");
  // The table id passed in is get_table_id("public", "customers"), which the hashing test fixes at
  // this value.
  EXPECT_EQ(filter["clauses"][0]["column"]["tableId"], -657108208);
  EXPECT_EQ(filter["clauses"][0]["operation"]["filterValue"], "100");
}

// rfind with position 0 is a prefix test: the message must start with method, path and "failed: ".
TEST_F(Discovery, HubFailuresPropagate) {
  try {
    get_agent_tables(token_, kPipeline, "no-such-agent", "public");
    FAIL() << "expected a failure";
  } catch (const VantorRequestError& e) {
    EXPECT_EQ(std::string(e.what()).rfind(std::string("Vantor request GET /pipelines/") + kPipeline +
                                              "/agents/no-such-agent/discovery/tables failed: ",
                                          0),
              0u)
        << e.what();
  }
  // A rule whose path pattern ends in $ and answers 500 makes get_node_info throw as well.
  hub_->fail(Json{{"path", "/discovery/node-info$"}, {"status", 500}});
  EXPECT_THROW(get_node_info(token_, kPipeline, kSourceAgent), VantorRequestError);
}

TEST_F(Discovery, UnexpectedTablesAnswerGivesAnEmptyList) {
  // A 200 answer whose body is an object instead of a list is no error: one line with the compact
  // body is printed and an empty array is returned.
  hub_->fail(Json{{"path", "/discovery/tables$"}, {"status", 200}, {"body", {{"items", 3}}}});
  OutputCapture capture;
  Json tables = get_agent_tables(token_, kPipeline, kSourceAgent, "public");
  EXPECT_EQ(tables, Json::array());
  ASSERT_EQ(capture.printed_lines().size(), 1u);
  EXPECT_EQ(capture.printed_lines()[0], R"(Unexpected response format from get_agent_tables: {"items":3})");
}

}  // namespace
}  // namespace qv
