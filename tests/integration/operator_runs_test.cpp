// What an operator meets around a run, over HTTP against a real Automator and
// the sandbox hub: uploads checked like `quorvia-config check`, the state
// answer without the log, the log in pages, and Stop in the middle of a run
// with the hub's journal showing nothing written after it.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "app/zip_builder.h"
#include "automator_process.h"
#include "support/sandbox_process.h"
#include "support/test_data.h"

namespace fs = std::filesystem;

namespace qv::test {
namespace {

using qv::test::kCrm;

const char* kBench = "7f3c1a20-bench-0009";

Json run_body(const std::string& file_id, const std::string& pipeline) {
  return Json{{"pipelineId", pipeline}, {"sourceSchema", ""}, {"targetSchema", ""}, {"yamlFileId", file_id}};
}

class OperatorRuns : public ::testing::Test {
 protected:
  // Latency makes the bench pipeline's thousand tables take long enough to
  // stop the run in the middle.
  SandboxProcess hub{std::vector<std::string>{"--latency-ms", "15"}};
  AutomatorProcess app;

  void SetUp() override {
    auto r = app.login(hub.base_url(), SandboxProcess::kDemoUser, SandboxProcess::kDemoPassword);
    ASSERT_EQ(r.status, 200) << r.body;
  }
  Json upload(const std::string& name, const std::string& content) {
    auto r = app.post_form("/api/upload", {{"file", content, name}});
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json();
  }
  Json current() { return app.get("/api/run/current").json(); }
};

TEST_F(OperatorRuns, UploadsCarryTheFindingsOfTheCheckUnderTheirOwnNames) {
  struct Case {
    std::string what, name, content;
    int errors;
    std::string shown, first;  // "FILE:LINE:COLUMN: message"
  };
  const std::string misspelt = "sales:\n  target: ANALYTICS\npublic:\n  target: ANALYTICS\n  tables:\n"
                               "    whiteList:\n      - customers\n";
  for (const auto& c : std::vector<Case>{
           {"misspelt key", "sales.yaml", misspelt, 1, "sales.yaml",
            "sales.yaml:6:5: unknown key 'whiteList' in tables; did you mean 'whitelist'?"},
           {"not YAML", "notes.yml", "title: [unclosed\n  - {\n", 1, "notes.yml", "notes.yml:2:"},
           {"not YAML either", "readme.yaml", "just some words\n", 1, "readme.yaml",
            "readme.yaml:1:1: the document must be a map of schema sections, not text"},
           {"inside an archive", "pack.zip", build_zip({{"cfg/backup_crm.yaml", misspelt}}), 1, "backup_crm.yaml",
            "backup_crm.yaml:6:5: unknown key 'whiteList'"},
           {"clean", "ok.yaml", "sales:\n  target: ANALYTICS\n", 0, "ok.yaml", ""},
       }) {
    Json answer = upload(c.name, c.content);
    EXPECT_EQ(answer["filename"], c.name) << c.what;
    EXPECT_EQ(answer["configName"], c.shown) << c.what;
    EXPECT_EQ(answer["check"]["errors"], c.errors) << c.what;
    // Nothing names the workspace.
    EXPECT_EQ(answer.dump().find(app.workspace().string()), std::string::npos) << c.what;
    EXPECT_EQ(answer.dump().find("upload_"), std::string::npos) << c.what;
    if (!c.errors) continue;
    const Json& f = answer["check"]["findings"][0];
    const std::string line = f["file"].get<std::string>() + ":" + std::to_string(f["line"].get<int>()) + ":" +
                             std::to_string(f["column"].get<int>()) + ": " + f["message"].get<std::string>();
    EXPECT_EQ(line.rfind(c.first, 0), 0u) << c.what << ": " << line;
    EXPECT_EQ(f["severity"], "error");
  }
}

TEST_F(OperatorRuns, AMisspeltDocumentRunsOnlyWhenAskedAndItsMessagesNameNoPath) {
  Json doc = upload("crm.yaml", "exportMetadata:\n  pipelineId: 7f3c1a20-crm-0001\n"
                                "public:\n  target: PUBLIC\n  tables:\n    whiteList: [customers, orders]\n");
  EXPECT_EQ(doc["pipelineId"], kCrm);
  const std::string id = doc["fileId"];
  hub.clear_journal();
  auto refused = app.post("/api/run", run_body(id, kCrm));
  EXPECT_EQ(refused.status, 400);
  EXPECT_NE(refused.json()["detail"].get<std::string>().find("crm.yaml found 1 error"), std::string::npos);
  EXPECT_TRUE(hub.journal().empty());  // refused before anything reached the hub
  Json body = run_body(id, kCrm);
  body["runAnyway"] = true;
  body["createTables"] = false;
  ASSERT_EQ(app.post("/api/run", body).status, 200);
  Json run = app.wait_for_run_end(std::chrono::seconds(120));
  ASSERT_NE(run["status"], "running");
  for (const auto& line : run["logs"]) {
    EXPECT_EQ(line.get<std::string>().find(app.workspace().string()), std::string::npos) << line;
  }
}

TEST_F(OperatorRuns, StateHasNoLogAndTheLogComesInPages) {
  std::string id = upload("crm.yaml", "public:\n  target: PUBLIC\n  tables:\n    whitelist: [customers]\n")["fileId"];
  ASSERT_EQ(app.post("/api/run", run_body(id, kCrm)).status, 200);
  Json whole = app.wait_for_run_end(std::chrono::seconds(120));
  const size_t count = whole["logs"].size();
  ASSERT_GT(count, 10u);
  EXPECT_EQ(whole["logCount"], count);

  Json state = app.get("/api/state").json();
  EXPECT_TRUE(state["run"]["logs"].is_null());
  EXPECT_EQ(state["run"]["logCount"], count);
  EXPECT_EQ(state["run"]["id"], whole["id"]);
  EXPECT_EQ(state["run"]["status"], whole["status"]);
  EXPECT_TRUE(state["run"]["progress"].is_object());
  EXPECT_GE(state["run"]["elapsedSeconds"].get<double>(), 0.0);

  // Pages of 7 lines, from `since` on, put back together give the whole log.
  Json lines = Json::array();
  size_t pages = 0;
  while (lines.size() < count) {
    Json page = app.get("/api/run/current?since=" + std::to_string(lines.size()) + "&limit=7").json();
    ASSERT_EQ(page["logStart"], lines.size());
    ASSERT_LE(page["logs"].size(), 7u);
    ASSERT_FALSE(page["logs"].empty());
    for (const auto& l : page["logs"]) lines.push_back(l);
    ++pages;
  }
  EXPECT_EQ(lines, whole["logs"]);
  EXPECT_EQ(pages, (count + 6) / 7);
  Json past = app.get("/api/run/current?since=" + std::to_string(count + 5)).json();
  EXPECT_EQ(past["logs"], Json::array());
  EXPECT_EQ(past["logStart"], count);
  EXPECT_TRUE(app.get("/api/run/current").json()["logs"].is_null());
  EXPECT_EQ(app.get("/api/run/current?since=x").status, 422);
}

TEST_F(OperatorRuns, StopEndsTheRunAfterTheTableInHandAndNothingIsWrittenAfterIt) {
  EXPECT_EQ(app.post("/api/run/stop").json(),
            (Json{{"success", false}, {"message", "No run is currently running"}, {"logs", nullptr}}));
  std::string id = upload("bench.yaml", "bench:\n  target: BENCH\n")["fileId"];
  Json body = run_body(id, kBench);
  body["chunkSize"] = 1;
  hub.clear_journal();  // the login is not the run's
  ASSERT_EQ(app.post("/api/run", body).status, 200);

  // Stop once the run is well into its tables.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (current()["progress"].value("tablesProcessed", 0) < 5 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(current()["status"], "running");
  auto stop = app.post("/api/run/stop");
  ASSERT_EQ(stop.status, 200);
  EXPECT_EQ(stop.json()["success"], true);
  const size_t journal_at_stop = hub.journal().size();
  EXPECT_EQ(current()["stopRequested"], true);

  Json run = app.wait_for_run_end(std::chrono::seconds(60));
  EXPECT_EQ(run["status"], "failed");
  EXPECT_EQ(run["error"], "Stopped by the operator");
  EXPECT_EQ(run["logs"].back(), "Stopped by the operator");
  const Json progress = run["progress"];
  EXPECT_EQ(progress["tablesFound"], 1000);
  EXPECT_LT(progress["tablesProcessed"].get<int>(), 1000);
  EXPECT_EQ(progress["chunksSent"], 0);
  EXPECT_EQ(progress["entitiesCreated"], 0);

  // Before the stop the earlier tables' target tables were created; after
  // it the hub saw at most the reads of the table in hand and the reads
  // already in flight ahead of it (four at the default), and no write.
  Json journal = hub.journal();
  ASSERT_GE(journal.size(), journal_at_stop);
  EXPECT_LE(journal.size() - journal_at_stop, 8u);
  size_t writes_before = 0;
  for (size_t i = 0; i < journal.size(); ++i) {
    if (journal[i]["method"] == "GET") continue;
    if (i < journal_at_stop)
      ++writes_before;
    else
      ADD_FAILURE() << "written after the stop: " << journal[i]["method"] << " " << journal[i]["path"];
  }
  EXPECT_GT(writes_before, 0u);  // the run was writing when it was stopped
  EXPECT_EQ(app.post("/api/run/stop").json()["success"], false);

  // The clock stopped with the run.
  const double took = current()["elapsedSeconds"];
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(current()["elapsedSeconds"], took);
}

}  // namespace
}  // namespace qv::test
