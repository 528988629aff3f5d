// run_create_entities against the sandbox hub process: the captured log, the
// restored table-creation settings, and captures of overlapping calls.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "app/entity_runs.h"
#include "core/text.h"
#include "engine/create_all_entities.h"
#include "hub/hub_operations.h"
#include "support/sandbox_process.h"
#include "temp_dir.h"

namespace qv {
namespace {

using test::SandboxProcess;
using test::ScopedEnv;
using test::TempDir;

// Each test gets a fresh sandbox hub, a temporary home and a hub session. Members are built in
// declaration order, so dir exists before home reads its path.
class RunCreateEntities : public ::testing::Test {
 protected:
  SandboxProcess hub;
  TempDir dir;
  ScopedEnv home{"HOME", dir.str()};
  // Points this variable at the build's binary directory, taken from the QV_BIN_DIR macro.
  ScopedEnv root{"QUORVIA_HOME", std::string(QV_BIN_DIR)};
  HubSession session;

  void SetUp() override { session = authenticate(hub.base_url(), "demo", SandboxProcess::kDemoPassword, false, false); }

  // Writes the text into a file in the temporary directory and returns its path for
  // load_engine_document.
  std::string doc(const std::string& name, const std::string& text) {
    std::string path = (dir.path() / name).string();
    write_file(path, text);
    return path;
  }

  // Runs the call with the fixture's session, scheduling off and table creation as given,
  // appending every printed line to *lines; skip_errors defaults to true.
  EngineResult run(const std::string& pipeline, const std::string& schema, const std::string& target,
                   const std::string& yaml, bool create_tables, std::vector<std::string>* lines,
                   bool skip_errors = true) {
    // The lock lives only for this call, so it orders callback lines within one run; overlapping
    // runs write to separate vectors.
    std::mutex mu;
    EngineSettings settings;
    settings.hub = session;
    settings.create_tables = create_tables;
    settings.enable_scheduling = false;
    return run_create_entities(settings, pipeline, schema, target, load_engine_document(yaml), skip_errors, 50,
                               [&](const std::string& line) {
                                 std::lock_guard<std::mutex> lock(mu);
                                 lines->push_back(line);
                               });
  }
};

bool has_line(const std::vector<std::string>& lines, const std::string& needle) {
  for (const auto& l : lines)
    if (l.find(needle) != std::string::npos) return true;
  return false;
}

TEST_F(RunCreateEntities, CapturesRecordsThenPrintedLinesAndLeavesTheEnvironment) {
  std::string yaml = doc("t.yaml", "public:\n  target: PUBLIC\n  tables:\n    whitelist: [customers]\n");
  // Runs once with the variable unset and once set, and after each run the variable must read as
  // before.
  for (std::optional<std::string> before : {std::optional<std::string>(), std::optional<std::string>("maybe")}) {
    ScopedEnv env("CREATE_TABLE_IF_NOT_EXISTS", before);
    std::vector<std::string> lines;
    EngineResult r = run("7f3c1a20-crm-0001", "public", "PUBLIC", yaml, false, &lines);
    EXPECT_TRUE(r.success) << r.error.value_or("");
    EXPECT_EQ(get_env("CREATE_TABLE_IF_NOT_EXISTS"), before);
    ASSERT_FALSE(r.logs.empty());
    // The printed lines come after every record, in the order printed.
    ASSERT_GE(lines.size(), r.logs.size());
    std::vector<std::string> tail(lines.end() - static_cast<long>(r.logs.size()), lines.end());
    EXPECT_EQ(tail, r.logs);
    bool saw_record = false;
    for (size_t i = 0; i + r.logs.size() < lines.size(); ++i)
      if (lines[i].find("Starting entity creation for pipeline 7f3c1a20-crm-0001") != std::string::npos) saw_record = true;
    EXPECT_TRUE(saw_record);
  }
}

TEST_F(RunCreateEntities, EngineFailureReachesTheRunLog) {
  // PUT requests whose path ends in /config/entities answer 500; table creation on and skip_errors
  // off let that failure end the run.
  hub.fail(Json{{"method", "PUT"}, {"path", "/config/entities$"}, {"status", 500}});
  std::string yaml = doc("t.yaml", "public:\n  target: PUBLIC\n  tables:\n    whitelist: [customers]\n");
  std::vector<std::string> lines;
  EngineResult r = run("7f3c1a20-crm-0001", "public", "PUBLIC", yaml, true, &lines, /*skip_errors=*/false);
  EXPECT_FALSE(r.success);
  ASSERT_TRUE(r.error);
  EXPECT_NE(r.error->find("PUT"), std::string::npos) << *r.error;
  EXPECT_TRUE(has_line(lines, "create_all_entities execution failed"));
}

// With skip-errors, a failure that ends the pair fails it; a skipped table does not.
TEST_F(RunCreateEntities, SkipErrorsFailsOnlyForFailuresThatEndThePair) {
  struct Case {
    std::string pipeline, schema, document, error;
  };
  // Each case fails even with skip_errors on: a schema with no tables, a pipeline with no agents,
  // and a custom key the table lacks.
  const std::vector<Case> cases = {
      {"7f3c1a20-crm-0001", "no_such_schema", "no_such_schema:\n  target: X\n", "No tables found in schema no_such_schema"},
      {"7f3c1a20-new-0008", "public", "public:\n  target: X\n", "Expected 2 agents, found 0"},
      {"7f3c1a20-crm-0001", "public",
       "public:\n  target: PUBLIC\n  tables:\n    whitelist: [customers]\n    custom:\n      customers:\n"
       "        keys: [no_such_key]\n",
       "CRITICAL ERROR"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    EngineResult r = run(c.pipeline, c.schema, "X", doc("f.yaml", c.document), false, &lines);
    EXPECT_FALSE(r.success) << c.error;
    ASSERT_TRUE(r.error) << c.error;
    EXPECT_NE(r.error->find(c.error), std::string::npos) << *r.error;
  }
  // The 500 is injected only after the cases above, so they fail for their own reasons; in the
  // next run skip_errors turns the failed chunk into a skipped one and the run still succeeds.
  hub.fail(Json{{"method", "PUT"}, {"path", "/config/entities$"}, {"status", 500}});
  std::vector<std::string> lines;
  EngineResult skipped = run("7f3c1a20-crm-0001", "public", "PUBLIC",
                             doc("g.yaml", "public:\n  target: PUBLIC\n  tables:\n    whitelist: [customers]\n"), false,
                             &lines);
  EXPECT_TRUE(skipped.success) << skipped.error.value_or("");
  EXPECT_TRUE(has_line(lines, "Skipping chunk due to skip_errors=True"));
}

// A stop asked for while a table is in hand lets that table finish, then ends
// the call before the next table: nothing more is sent to the hub, even with
// errors skipped, and the lines printed so far still reach the log.
TEST_F(RunCreateEntities, StopEndsTheCallAfterTheTableInHand) {
  std::string yaml = doc("stop.yaml", "sales:\n  target: ANALYTICS\n");
  // Settings are built directly here to attach shared progress counters and a stop signal, which
  // run() does not set.
  EngineSettings settings;
  settings.hub = session;
  settings.create_tables = false;
  settings.enable_scheduling = false;
  settings.progress = std::make_shared<RunProgress>();
  settings.stop = std::make_shared<StopSignal>();
  std::vector<std::string> lines;
  int tables_seen = 0;
  // Clearing the journal first leaves only this run's requests to inspect.
  hub.clear_journal();
  auto callback = [&](const std::string& line) {
    lines.push_back(line);
    // One line per table looked at; the stop comes while the second is in hand.
    if (line.rfind("Snapshot write method for ", 0) == 0 && ++tables_seen == 2) settings.stop->requested = true;
  };
  // The stop surfaces as a RunStopped exception rather than as a failed result.
  EXPECT_THROW(run_create_entities(settings, "7f3c1a20-crm-0001", "sales", "ANALYTICS", load_engine_document(yaml),
                                   /*skip_errors=*/true, 1, callback),
               RunStopped);
  EXPECT_EQ(tables_seen, 2);
  EXPECT_EQ(settings.progress->tables_processed.load(), 2);
  // More tables found than processed shows the stop cut the run short; no chunks sent and a
  // journal of GETs alone show nothing was written to the hub.
  EXPECT_GT(settings.progress->tables_found.load(), 2);
  EXPECT_EQ(settings.progress->chunks_sent.load(), 0);
  for (const auto& e : hub.journal()) EXPECT_EQ(e["method"], "GET") << e.dump();
  EXPECT_TRUE(has_line(lines, "Loaded YAML config"));  // printed before the stop, passed on
  EXPECT_FALSE(has_line(lines, "create_all_entities execution failed"));
}

TEST_F(RunCreateEntities, OverlappingCallsKeepTheirOwnCaptures) {
  std::string crm = doc("crm.yaml", "public:\n  target: PUBLIC\n  tables:\n    whitelist: [customers, orders]\n");
  std::string hr = doc("hr.yaml", "dbo:\n  target: hr\n  tables:\n    whitelist: [employees, departments]\n");
  std::vector<std::string> a, b;
  EngineResult ra, rb;
  // Both runs share the fixture's session on separate threads, each with its own line vector and
  // result.
  std::thread ta([&] { ra = run("7f3c1a20-crm-0001", "public", "PUBLIC", crm, false, &a); });
  std::thread tb([&] { rb = run("7f3c1a20-hr-0004", "dbo", "hr", hr, false, &b); });
  // Both threads are joined before any assertion, so the vectors and results are complete.
  ta.join();
  tb.join();
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  // No captured line may carry the other run's pipeline id, and no printed line the other run's
  // tables.
  for (const auto& l : a) EXPECT_EQ(l.find("7f3c1a20-hr-0004"), std::string::npos) << l;
  for (const auto& l : b) EXPECT_EQ(l.find("7f3c1a20-crm-0001"), std::string::npos) << l;
  for (const auto& l : ra.logs) EXPECT_EQ(l.find("employees"), std::string::npos) << l;
  for (const auto& l : rb.logs) EXPECT_EQ(l.find("customers"), std::string::npos) << l;
}

}  // namespace
}  // namespace qv
