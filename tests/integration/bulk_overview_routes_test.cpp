// The bulk and overview routes of the Automator process against the sandbox
// hub process: guards and validation, schemas and tables, the template
// download, bulk creation answers, and the overview kept in the session.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "automator_process.h"
#include "support/sandbox_process.h"
#include "yaml/yaml.h"
#include "support/test_data.h"

namespace qv::test {
namespace {

using qv::test::kCrm;


Json bulk_body(std::vector<std::string> tables) {
  // Source schema operations and target OPS are fixed, and createTables and enableScheduling are
  // off unless a test changes them.
  return Json{{"pipelineId", kCrm}, {"sourceSchema", "operations"}, {"targetSchema", "OPS"}, {"tableNames", tables},
              {"createTables", false}, {"enableScheduling", false}};
}

class BulkOverviewRoutes : public ::testing::Test {
 protected:
  SandboxProcess hub;
  AutomatorProcess app;

  void login() {
    auto r = app.login(hub.base_url(), SandboxProcess::kDemoUser, SandboxProcess::kDemoPassword);
    ASSERT_EQ(r.status, 200) << r.body;
  }
  size_t count(const std::string& method, const std::string& part) {
    size_t n = 0;
    for (const auto& e : hub.journal())
      n += e["method"] == method && e["path"].get<std::string>().find(part) != std::string::npos;
    return n;
  }
};

TEST_F(BulkOverviewRoutes, GuardedAndValidated) {
  struct Call {
    const char* method;
    std::string path;
    Json body;
  };
  // Each route is called without a session and must answer 401 with the same detail.
  const std::vector<Call> calls = {
      {"GET", "/api/bulk/schemas?pipelineId=" + kCrm, nullptr},
      {"GET", "/api/bulk/tables?pipelineId=" + kCrm + "&schema=operations", nullptr},
      {"POST", "/api/bulk/create", bulk_body({"carriers"})},
      {"POST", "/api/bulk/template", bulk_body({"carriers"})},
      {"GET", "/api/vantor/overview", nullptr},
  };
  for (const auto& c : calls) {
    auto r = app.request_json(c.method, c.path, c.body);
    EXPECT_EQ(r.status, 401) << c.path;
    EXPECT_EQ(r.json()["detail"], "Authentication required") << c.path;
  }
  // An empty journal shows that the guard refuses each call before any request reaches the hub.
  EXPECT_TRUE(hub.journal().empty());

  login();
  struct Invalid {
    const char* method;
    std::string path;
    Json body;
    Json loc;
  };
  // Each case needs 422 with the first error's loc naming the query parameter or body field that
  // is missing or out of range, such as chunkSize 501.
  for (const auto& c : std::vector<Invalid>{
           {"GET", "/api/bulk/schemas", nullptr, Json::array({"query", "pipelineId"})},
           {"GET", "/api/bulk/tables?pipelineId=" + kCrm, nullptr, Json::array({"query", "schema"})},
           {"POST", "/api/bulk/create", Json{{"pipelineId", kCrm}, {"sourceSchema", "s"}, {"targetSchema", "t"}},
            Json::array({"body", "tableNames"})},
           {"POST", "/api/bulk/create", [] { Json b = bulk_body({"a"}); b["chunkSize"] = 501; return b; }(),
            Json::array({"body", "chunkSize"})},
           {"POST", "/api/bulk/template", Json{{"pipelineId", kCrm}, {"tableNames", {"a"}}},
            Json::array({"body", "sourceSchema"})},
       }) {
    auto r = app.request_json(c.method, c.path, c.body);
    EXPECT_EQ(r.status, 422) << c.path << " " << r.body;
    EXPECT_EQ(r.json()["detail"][0]["loc"], c.loc) << c.path;
  }
}

TEST_F(BulkOverviewRoutes, SchemasAndTablesOfTheSourceAgent) {
  login();
  auto schemas = app.get("/api/bulk/schemas?pipelineId=" + kCrm);
  ASSERT_EQ(schemas.status, 200) << schemas.body;
  Json s = schemas.json();
  EXPECT_EQ(s["sourceType"], "SQL");
  EXPECT_EQ(s["targetType"], "SQL");
  ASSERT_FALSE(s["schemas"].empty());
  // The first schema is public, and operations appears somewhere in the list.
  EXPECT_EQ(s["schemas"][0], "public");
  EXPECT_NE(std::find(s["schemas"].begin(), s["schemas"].end(), Json("operations")), s["schemas"].end());

  auto tables = app.get("/api/bulk/tables?pipelineId=" + kCrm + "&schema=operations");
  ASSERT_EQ(tables.status, 200) << tables.body;
  std::vector<std::string> names = tables.json()["tables"];
  // The operations schema has more than 40 tables, returned in sorted order.
  EXPECT_GT(names.size(), 40u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));

  auto none = app.get("/api/bulk/tables?pipelineId=7f3c1a20-new-0008&schema=public");
  EXPECT_EQ(none.status, 500);
  EXPECT_EQ(none.json()["detail"], "No SOURCE agent found for pipeline '7f3c1a20-new-0008'");
  // hub.fail takes a path pattern and a status; once discovery answers 503 the route gives 500
  // with a detail naming the hub request.
  hub.fail({{"path", "/discovery/schemas$"}, {"status", 503}});
  auto down = app.get("/api/bulk/schemas?pipelineId=" + kCrm);
  EXPECT_EQ(down.status, 500);
  EXPECT_EQ(down.json()["detail"].get<std::string>().rfind("Vantor request GET /pipelines/" + kCrm, 0), 0u);
}

TEST_F(BulkOverviewRoutes, TemplateDownload) {
  login();
  // These bodies are well formed but empty in meaning, so the handler refuses them with 400 rather
  // than 422; a list of empty names counts as no tables.
  for (const auto& [body, detail] : std::vector<std::pair<Json, std::string>>{
           {Json{{"pipelineId", ""}, {"sourceSchema", ""}, {"targetSchema", ""}, {"tableNames", Json::array()}},
            "pipelineId is required"},
           {Json{{"pipelineId", kCrm}, {"sourceSchema", ""}, {"targetSchema", "T"}, {"tableNames", {"a"}}},
            "sourceSchema is required"},
           {Json{{"pipelineId", kCrm}, {"sourceSchema", "S"}, {"targetSchema", ""}, {"tableNames", {"a"}}},
            "targetSchema is required"},
           {Json{{"pipelineId", kCrm}, {"sourceSchema", "S"}, {"targetSchema", "T"}, {"tableNames", {"", ""}}},
            "tableNames must contain at least one table"}}) {
    auto r = app.post("/api/bulk/template", body);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.json()["detail"], detail);
  }

  // Empty names and duplicates are dropped while order is kept: {"carriers", "", "carriers",
  // "SHIPMENTS"} becomes [carriers, SHIPMENTS].
  auto r = app.post("/api/bulk/template", bulk_body({"carriers", "", "carriers", "SHIPMENTS"}));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.headers["content-type"], "application/x-yaml");
  // The filename follows template_<pipeline>_<schema>_<8 digits>_<6 digits>.yaml.
  EXPECT_TRUE(std::regex_match(r.headers["content-disposition"],
                               std::regex("attachment; filename=\"template_" + kCrm +
                                          "_operations_\\d{8}_\\d{6}\\.yaml\"")))
      << r.headers["content-disposition"];
  Json doc = yaml_load(r.body);
  EXPECT_EQ(doc["operations"]["tables"]["whitelist"], Json::array({"carriers", "SHIPMENTS"}));
  // The keys for SHIPMENTS come from what the hub reports for that table.
  EXPECT_EQ(doc["operations"]["tables"]["custom"]["SHIPMENTS"]["keys"], Json::array({"SHIPMENT_ID"}));

  // Agents that cannot be read give an error, not a document of guesses.
  hub.fail({{"path", "^/pipelines/" + kCrm + "/config$"}, {"status", 500}});
  auto failed = app.post("/api/bulk/template", bulk_body({"carriers"}));
  EXPECT_EQ(failed.status, 500) << failed.body;
  EXPECT_EQ(failed.json()["detail"].get<std::string>().rfind("Vantor request GET /pipelines/" + kCrm + "/config", 0),
            0u);
}

TEST_F(BulkOverviewRoutes, BulkCreationAnswers) {
  login();
  auto ok = app.post("/api/bulk/create", bulk_body({"carriers", "ROUTES"}));
  ASSERT_EQ(ok.status, 200) << ok.body;
  Json a = ok.json();
  EXPECT_EQ(a["success"], true);
  EXPECT_EQ(a["message"], "Bulk entity creation completed successfully");
  std::vector<std::string> logs = a["logs"];
  EXPECT_NE(std::find(logs.begin(), logs.end(), "- Total regular entities: 2"), logs.end());
  // Two tables make one PUT of the entity configuration, and with createTables false no per-table
  // lookup is made.
  EXPECT_EQ(count("PUT", "/config/entities"), 1u);
  EXPECT_EQ(count("GET", "/config/entities/schemas/"), 0u) << "createTables false was honoured";

  // No matching table still answers 200, with success false; the message is both the last log
  // entry after "ERROR: " and a printed line with the "[bulk-create] " prefix.
  auto none = app.post("/api/bulk/create", bulk_body({"zzz"}));
  ASSERT_EQ(none.status, 200) << none.body;
  Json n = none.json();
  const std::string message = "No matching tables found in discovery for schema 'operations' and selection ['zzz']";
  EXPECT_EQ(n["success"], false);
  EXPECT_EQ(n["message"], message);
  EXPECT_EQ(n["logs"].back(), "ERROR: " + message);
  const std::string logged = "[bulk-create] ERROR: " + message;
  // regex_replace escapes regex metacharacters so the printed line is matched literally: "['zzz']"
  // becomes "\[\'zzz\'\]" before it is used as a pattern.
  EXPECT_TRUE(app.process().wait_for_line(std::regex(std::regex_replace(logged, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)")),
                                          std::chrono::seconds(5)))
      << app.process().output();

  // Without a choice in the request, the preferences of the login decide.
  hub.clear_journal();
  Json body = bulk_body({"carriers"});
  // Removing createTables leaves the choice to the login's preferences, which the overview below
  // reports as createTables true, so a table lookup for OPS/carriers is expected.
  body.erase("createTables");
  ASSERT_EQ(app.post("/api/bulk/create", body).json()["success"], true);
  EXPECT_GT(count("GET", "/config/entities/schemas/OPS/tables/carriers"), 0u);
}

TEST_F(BulkOverviewRoutes, OverviewIsKeptInTheSessionUntilLogout) {
  login();
  // No overview is kept until one has been fetched.
  EXPECT_TRUE(app.get("/api/state").json()["vantorOverview"].is_null());
  auto r = app.get("/api/vantor/overview");
  ASSERT_EQ(r.status, 200) << r.body;
  Json overview = r.json();
  EXPECT_GT(overview["totals"]["pipelines"].get<int>(), 0);
  EXPECT_EQ(overview["services"]["horlo"]["available"], true);
  EXPECT_EQ(overview["totals"]["schedules"], overview["services"]["horlo"]["enabledJobs"]);
  EXPECT_EQ(overview["environment"], (Json{{"baseUrl", hub.base_url()}, {"useSsl", false}, {"skipVerify", false},
                                           {"enableScheduling", true}, {"createTables", true}}));
  // The state answer holds the exact overview that was last fetched.
  EXPECT_EQ(app.get("/api/state").json()["vantorOverview"], overview);

  // Scheduler down: the overview still answers.
  hub.fail({{"path", "^/horlo/api/jobs"}, {"status", 503}});
  Json down = app.get("/api/vantor/overview").json();
  // With the scheduler down its entry falls back to unavailable with zero jobs, the pipeline total
  // is unchanged, and this degraded overview replaces the kept one.
  EXPECT_EQ(down["services"]["horlo"], (Json{{"available", false}, {"totalJobs", 0}, {"enabledJobs", 0}}));
  EXPECT_EQ(down["totals"]["pipelines"], overview["totals"]["pipelines"]);
  EXPECT_EQ(app.get("/api/state").json()["vantorOverview"], down);

  // A failed refresh leaves the kept overview as it was.
  hub.fail({{"path", "^/pipelines$"}, {"status", 500}});
  auto failed = app.get("/api/vantor/overview");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.json()["detail"].get<std::string>().rfind("Vantor request GET /pipelines failed", 0), 0u);
  EXPECT_EQ(app.get("/api/state").json()["vantorOverview"], down);

  // Logout clears the kept overview.
  ASSERT_EQ(app.post("/api/logout").status, 200);
  EXPECT_TRUE(app.get("/api/state").json()["vantorOverview"].is_null());
}

}  // namespace
}  // namespace qv::test
