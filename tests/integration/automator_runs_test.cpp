// Uploads and entity-creation runs driven over HTTP against a real Automator
// process and the sandbox hub process.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/zip_builder.h"
#include "automator_process.h"
#include "support/sandbox_process.h"
#include "support/test_data.h"

namespace fs = std::filesystem;

namespace qv::test {
namespace {

using qv::test::kCrm;


std::string one_schema_doc() {
  // A bare top-level schema map with no "schemas:" key; it maps public to PUBLIC and whitelists
  // customers.
  return "public:\n  target: PUBLIC\n  tables:\n    whitelist: [customers]\n";
}

std::string three_schema_doc() {
  // Uses the "schemas:" wrapper and a dotted schema name, marketing.eu, whose header must appear
  // as written.
  return "schemas:\n"
         "  public:\n    target: PUBLIC\n    tables:\n      whitelist: [customers]\n"
         "  sales:\n    target: SALES\n    tables:\n      whitelist: [zones]\n"
         "  marketing.eu:\n    target: MARKETING\n    tables:\n      whitelist: [newsletter]\n";
}

Json run_body(const std::string& file_id, const std::string& pipeline = kCrm) {
  // Source and target schemas are empty, so the run takes its schema pairs from the uploaded
  // document; the pipeline defaults to kCrm.
  return Json{{"pipelineId", pipeline}, {"sourceSchema", ""}, {"targetSchema", ""}, {"yamlFileId", file_id}};
}

class AutomatorRuns : public ::testing::Test {
 protected:
  // hub is declared before app, so the sandbox is constructed first and is already running when
  // the Automator starts and SetUp logs in.
  SandboxProcess hub;
  AutomatorProcess app;

  void SetUp() override {
    auto r = app.login(hub.base_url(), SandboxProcess::kDemoUser, SandboxProcess::kDemoPassword);
    ASSERT_EQ(r.status, 200) << r.body;
  }
  std::string upload(const std::string& name, const std::string& content) {
    // The file part is named "file", and the answer has to echo the same filename; the returned
    // fileId is what run_body sends as yamlFileId.
    auto r = app.post_form("/api/upload", {{"file", content, name}});
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["filename"], name);
    return r.json()["fileId"].get<std::string>();
  }
  size_t count_sent(const std::string& method, const std::string& path) {
    size_t n = 0;
    // A match must be exact on both method and path; each matching entry adds 1, the others 0.
    for (const auto& e : hub.journal()) n += e["method"] == method && e["path"] == path;
    return n;
  }
};

TEST_F(AutomatorRuns, UploadRefusals) {
  struct Case {
    std::string name, content, detail;
  };
  // Each case is refused with 400: a .TXT extension, an empty YAML, and a ZIP holding only
  // agents-config.yaml and global-config.yaml, which do not count as a configuration document.
  for (const auto& c : std::vector<Case>{
           {"tables.TXT", "a: 1", "Only YAML or ZIP files are supported"},
           {"tables.yaml", "", "Uploaded file is empty"},
           {"only-settings.zip", build_zip({{"agents-config.yaml", "a"}, {"global-config.yaml", "b"}}),
            "ZIP does not contain a YAML configuration file"},
       }) {
    auto r = app.post_form("/api/upload", {{"file", c.content, c.name}});
    EXPECT_EQ(r.status, 400) << c.name;
    EXPECT_EQ(r.json()["detail"], c.detail) << c.name;
  }
  auto bad = app.post_form("/api/upload", {{"file", "not a zip", std::string("x.zip")}});
  EXPECT_EQ(bad.status, 400);
  // Only the prefix of this detail is fixed; what follows "Failed to extract ZIP: " is not
  // checked.
  EXPECT_EQ(bad.json()["detail"].get<std::string>().rfind("Failed to extract ZIP: ", 0), 0u);
  // A form with no "file" field fails validation with 422, not the 400 used for bad content.
  EXPECT_EQ(app.post_form("/api/upload", {{"other", "x", std::nullopt}}).status, 422);
}

TEST_F(AutomatorRuns, ZipUploadStoresConfigurationAndFunctionSources) {
  // The entries cover a nested YAML, a second YAML, a function source in its folder, a __MACOSX
  // resource-fork entry, and a "../" entry that points outside the session folder.
  std::string zip = build_zip({{"cfg/tables-list.yaml", one_schema_doc()},
                               {"backup_sales.yaml", one_schema_doc()},
                               {"udf-7/Rules.java", "class Rules {}"},
                               {"__MACOSX/udf-7/._Rules.java", "junk"},
                               {"../udf-x/Escape.java", "nope"}});
  upload("package.zip", zip);
  std::vector<fs::path> sessions;
  for (auto& e : fs::directory_iterator(app.workspace())) sessions.push_back(e.path());
  // The workspace starts empty for each fixture, so exactly one entry means the upload created a
  // single session folder.
  ASSERT_EQ(sessions.size(), 1u);
  fs::path dir = sessions[0];
  EXPECT_EQ(dir.filename().string().rfind("upload_", 0), 0u);
  // cfg/tables-list.yaml is found at the session root, so YAML files are stored without their
  // folder, while udf-7/Rules.java keeps its folder.
  EXPECT_TRUE(fs::exists(dir / "tables-list.yaml"));
  EXPECT_TRUE(fs::exists(dir / "backup_sales.yaml"));
  EXPECT_TRUE(fs::exists(dir / "udf-7/Rules.java"));
  EXPECT_FALSE(fs::exists(dir / "__MACOSX"));
  // Checks that the "../udf-x" entry did not land beside the session folder in the workspace.
  EXPECT_FALSE(fs::exists(app.workspace() / "udf-x"));
}

TEST_F(AutomatorRuns, RunOfSmallDocumentCompletesWithItsLog) {
  std::string id = upload("tables.yaml", one_schema_doc());
  // Clearing the journal after the upload makes count_sent see only the requests of the run.
  hub.clear_journal();
  auto start = app.post("/api/run", run_body(id));
  ASSERT_EQ(start.status, 200) << start.body;
  EXPECT_EQ(start.json()["message"], "Entity creation started");
  // POST /api/run answers once the run has started, so the result is read by polling.
  Json run = app.wait_for_run_end();
  ASSERT_EQ(run["status"], "completed") << run.dump(2);
  EXPECT_TRUE(run["error"].is_null());
  std::vector<std::string> logs = run["logs"].get<std::vector<std::string>>();
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(logs[0], "[Schema 1/1] Creating entities for public -> PUBLIC");
  EXPECT_EQ(run["logCount"], logs.size());
  // Log records arrive before the printed lines of the same call.
  auto pos = [&](const std::string& needle) {
    // Returns the index of the first line containing needle, or -1; a missing line therefore fails
    // each GE or GT check below unless both sides are missing.
    for (size_t i = 0; i < logs.size(); ++i)
      if (logs[i].find(needle) != std::string::npos) return static_cast<long>(i);
    return -1L;
  };
  // Index 0 holds the schema header, so the engine's start line comes at index 1 or later.
  EXPECT_GE(pos("Starting entity creation for pipeline 7f3c1a20-crm-0001"), 1);
  EXPECT_GT(pos("Processing complete:"), pos("Starting entity creation"));
  EXPECT_GT(pos("Loaded YAML config: {"), pos("Successfully created entities"));
  // One schema pair gives exactly one PUT of the pipeline's entity configuration.
  EXPECT_EQ(count_sent("PUT", std::string("/pipelines/") + kCrm + "/config/entities"), 1u);

  // The whole log stays visible; without include_logs it is null.
  Json quiet = app.get("/api/run/current").json();
  EXPECT_TRUE(quiet["logs"].is_null());
  EXPECT_EQ(quiet["logCount"], logs.size());
  // The state answer says how long the log is but never carries it.
  Json state = app.get("/api/state").json();
  EXPECT_TRUE(state["run"]["logs"].is_null());
  EXPECT_EQ(state["run"]["logCount"], logs.size());
  EXPECT_EQ(state["run"]["status"], "completed");

  // `since` gives the lines after that index, with the total count.
  Json tail = app.get("/api/run/current?since=" + std::to_string(logs.size() - 2)).json();
  EXPECT_EQ(tail["logCount"], logs.size());
  EXPECT_EQ(tail["logs"], Json(std::vector<std::string>(logs.end() - 2, logs.end())));
  // An index past the end gives an empty array; a negative index or a non-boolean include_logs
  // fails validation with 422.
  EXPECT_EQ(app.get("/api/run/current?since=100000").json()["logs"], Json::array());
  EXPECT_EQ(app.get("/api/run/current?since=-1").status, 422);
  EXPECT_EQ(app.get("/api/run/current?include_logs=maybe").status, 422);

  // Neither the hub token nor the password shows in the run's log or the output.
  std::string token = split(read_file((app.root() / ".quorvia_mcp_token").string()), '\n')[0];
  // The search below needs a real token, because find with an empty needle returns 0 and would
  // fail the check.
  ASSERT_FALSE(token.empty());
  std::string everything = app.process().output() + app.process().error_output() + run.dump();
  EXPECT_EQ(everything.find(token), std::string::npos);
  EXPECT_EQ(everything.find(SandboxProcess::kDemoPassword), std::string::npos);
}

TEST_F(AutomatorRuns, ThreeSchemaPairsRunInOrder) {
  std::string id = upload("multi.yml", three_schema_doc());
  ASSERT_EQ(app.post("/api/run", run_body(id)).status, 200);
  Json run = app.wait_for_run_end();
  ASSERT_NE(run["status"], "running");
  std::vector<std::string> logs = run["logs"].get<std::vector<std::string>>();
  std::vector<std::string> headers;
  std::vector<size_t> at;
  // Collects the header lines and where they sit; each header starts with "[Schema ".
  for (size_t i = 0; i < logs.size(); ++i)
    if (logs[i].rfind("[Schema ", 0) == 0) {
      headers.push_back(logs[i]);
      at.push_back(i);
    }
  ASSERT_EQ(headers, (std::vector<std::string>{"[Schema 1/3] Creating entities for public -> PUBLIC",
                                               "[Schema 2/3] Creating entities for sales -> SALES",
                                               "[Schema 3/3] Creating entities for marketing.eu -> MARKETING"}));
  // Each header is followed by that pair's own engine lines.
  for (size_t k = 0; k + 1 < at.size(); ++k) EXPECT_GT(at[k + 1], at[k] + 1);
  // The last header is followed by at least one line too.
  EXPECT_GT(logs.size(), at.back() + 1);
}

TEST_F(AutomatorRuns, SecondRunWhileRunningIsRefusedAndNextRunReplacesTheLog) {
  // Every answer of this hub takes 150 ms, so the first run is still running when the second POST
  // arrives.
  SandboxProcess slow({"--latency-ms", "150"});
  // Logging in again points the session at the slow hub instead of the one SetUp used.
  ASSERT_EQ(app.login(slow.base_url(), SandboxProcess::kDemoUser, SandboxProcess::kDemoPassword).status, 200);
  std::string id = upload("tables.yaml", one_schema_doc());
  auto first = app.post("/api/run", run_body(id));
  ASSERT_EQ(first.status, 200);
  std::string first_id = app.get("/api/run/current").json()["id"];
  auto second = app.post("/api/run", run_body(id));
  EXPECT_EQ(second.status, 409);
  EXPECT_EQ(second.json()["detail"], "A run is already in progress");
  Json done = app.wait_for_run_end();
  ASSERT_EQ(done["id"], first_id);
  ASSERT_EQ(done["status"], "completed") << done.dump(2);

  // Read right after start, the new run has fewer lines than the finished one, which shows the log
  // is replaced rather than appended to.
  ASSERT_EQ(app.post("/api/run", run_body(id)).status, 200);
  Json next = app.get("/api/run/current").json();
  EXPECT_NE(next["id"], first_id);
  EXPECT_LT(next["logCount"].get<size_t>(), done["logCount"].get<size_t>());
  // Waiting here lets the last run finish before the fixture shuts both processes down.
  app.wait_for_run_end();
}

TEST_F(AutomatorRuns, RunFailuresAreReportedOnTheRun) {
  // An unknown file id with a valid form still starts a run (200); the failure shows up only in
  // the run's status and error.
  auto unknown = app.post("/api/run", run_body("0123456789abcdef0123456789abcdef"));
  ASSERT_EQ(unknown.status, 200);
  Json run = app.wait_for_run_end();
  EXPECT_EQ(run["status"], "failed");
  EXPECT_EQ(run["error"], "Uploaded YAML not found");

  // The check finds the missing schema section at upload; the run starts only
  // when asked to run anyway, and its error names the upload, not its path.
  std::string empty_doc = upload("empty.yaml", "groups: {}\n");
  auto refused = app.post("/api/run", run_body(empty_doc));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.json()["detail"],
            "The check of empty.yaml found 1 error: correct the document and upload it again, or ask to run anyway "
            "(runAnyway)");
  Json anyway = run_body(empty_doc);
  anyway["runAnyway"] = true;
  ASSERT_EQ(app.post("/api/run", anyway).status, 200);
  run = app.wait_for_run_end();
  EXPECT_EQ(run["status"], "failed");
  EXPECT_EQ(run["error"], "No schemas found in YAML file: empty.yaml");

  // With snake_case names and chunk_size 501 the request is refused with 422, and loc names the
  // field as it was sent.
  auto bad = app.post("/api/run", Json{{"pipeline_id", kCrm}, {"source_schema", ""}, {"target_schema", ""},
                                       {"yaml_file_id", empty_doc}, {"chunk_size", 501}});
  EXPECT_EQ(bad.status, 422);
  EXPECT_EQ(bad.json()["detail"][0]["loc"], Json::array({"body", "chunk_size"}));

  ASSERT_EQ(app.post("/api/logout").status, 200);
  // After logout the same request is refused before any run starts.
  auto unauth = app.post("/api/run", run_body(empty_doc));
  EXPECT_EQ(unauth.status, 401);
  EXPECT_EQ(unauth.json()["detail"], "Authentication required");
}

TEST_F(AutomatorRuns, NonRelationalTargetRunsWithoutTableCreation) {
  // The target shop_events belongs to the non-relational pipeline 7f3c1a20-shop-0003.
  std::string doc = "shop:\n  target: shop_events\n  tables:\n    whitelist: [orders]\n";
  std::string id = upload("shop.yaml", doc);
  Json body = run_body(id, "7f3c1a20-shop-0003");
  body["createTables"] = true;
  hub.clear_journal();
  ASSERT_EQ(app.post("/api/run", body).status, 200);
  Json run = app.wait_for_run_end();
  ASSERT_NE(run["status"], "running");
  // Even with createTables true, no hub request may touch statements/create-table; the launcher's
  // output notes the non-RDBMS target instead.
  for (const auto& e : hub.journal())
    EXPECT_EQ(e["path"].get<std::string>().find("statements/create-table"), std::string::npos) << e["path"];
  EXPECT_NE(app.process().output().find("has a non-RDBMS target"), std::string::npos);
}

}  // namespace
}  // namespace qv::test
