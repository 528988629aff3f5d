// The create_all_entities program run as a child process against the sandbox
// hub: exit status, hub requests and the log file it writes.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/text.h"
#include "engine/engine_harness.h"
#include "support/process.h"

namespace fs = std::filesystem;
using qv::Json;

namespace {

// Runs the create_all_entities binary as a child process against the shared sandbox hub, then
// checks its exit status, stdout and stderr, the requests the hub journaled and the log files it
// wrote. run_cli builds the command line and an environment that points the program at the
// sandbox, and gives each run its own log folder. base_args supplies the options every hub run
// needs, and log_file_text reads back whatever the run logged. Tests that inspect the hub first
// call fresh_hub_state to reset it and get a token, add any fail rules, and only then call
// run_cli.
struct CliRun {
  qv::test::CommandResult result;
  std::string log_dir;
};

CliRun run_cli(const std::vector<std::string>& args, const std::string& name, qv::test::EnvList extra_env = {}) {
  qv::test::SandboxProcess& hub = qv::test::engine_sandbox();
  CliRun out;
  out.log_dir = qv::test::scratch_dir() + "/cli-logs-" + name;
  // Clears logs left by an earlier run with the same name, so log_file_text sees only this run;
  // the parser test reuses "parser" for every case and relies on this.
  fs::remove_all(out.log_dir);
  std::vector<std::string> argv = {std::string(QV_BIN_DIR) + "/create_all_entities"};
  argv.insert(argv.end(), args.begin(), args.end());
  // Both hub URLs name the sandbox, so scheduler requests land in the same journal that the job
  // check reads. HOME points at the scratch folder, which is why the failure marker path is built
  // under scratch_dir().
  qv::test::EnvList env = {{"VANTOR_URL", hub.base_url()},
                           {"HORLO_URL", hub.base_url()},
                           {"SSL_ENABLED", "false"},
                           {"HOME", qv::test::scratch_dir()},
                           {"LOG_DIR", out.log_dir},
                           {"LOG_LEVEL", "INFO"}};
  // The extra variables are appended after the defaults, so a test can add variables such as
  // HUB_CONCURRENCY.
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  out.result = qv::test::run_command(argv, "", env, "", std::chrono::seconds(60));
  return out;
}

// The pipeline id must stay at index 1, because the unknown-pipeline test overwrites args[1]. The
// token should come from fresh_hub_state so that the hub accepts it.
std::vector<std::string> base_args(const std::string& token) {
  return {"--pipeline", "7f3c1a20-crm-0001", "--source-schema", "public", "--target-schema", "ANALYTICS",
          "--source-type", "SQL", "--target-type", "SQL", "--token", token};
}

std::string log_file_text(const std::string& dir) {
  std::string text;
  // An empty result, rather than an error, when the run wrote no log folder.
  if (!fs::exists(dir)) return text;
  // Joins every file in the folder, so a search finds a line whatever file name the program chose.
  for (const auto& e : fs::directory_iterator(dir)) text += qv::read_file(e.path().string());
  return text;
}

TEST(CommandLine, CreatesTheEntitiesOfTheDocumentAndWritesALogFile) {
  const std::string token = qv::test::fresh_hub_state();
  auto args = base_args(token);
  // The document has four regular entities, so a chunk size of 2 splits them into two PUTs before
  // the partitioned entity's extra PUT.
  args.insert(args.end(), {"--yaml-file", std::string(QV_TEST_DATA) + "/engine/fixtures/docs/crm_mappings.yaml",
                           "--chunk-size", "2"});
  CliRun run = run_cli(args, "success");
  ASSERT_EQ(run.result.exit_code, 0) << run.result.err << run.result.out;
  // Two chunks of two, then the partitioned entity stored again with its partitions.
  auto chunks = qv::test::entity_chunks("7f3c1a20-crm-0001");
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].size(), 2u);
  EXPECT_EQ(chunks[0][0]["entityName"], "public.customers");
  EXPECT_EQ(chunks[2][0]["entityName"], "Order lines");
  // The document's pipeline schedule went to the scheduler at HORLO_URL.
  const Json jobs = qv::test::journal_requests("POST", "/api/jobs/");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0]["body"]["task_type"], "pipeline_snapshot");
  EXPECT_NE(run.result.out.find("- Successfully created regular entities: 4"), std::string::npos);
  const std::string log = log_file_text(run.log_dir);
  EXPECT_NE(log.find("Entity creation completed successfully for pipeline 7f3c1a20-crm-0001"), std::string::npos);
  // Every request carried the token.
  for (const auto& r : qv::test::journal_requests())
    EXPECT_EQ(r["headers"].value("authorization", ""), "Bearer " + token) << r["path"];
}

TEST(CommandLine, AFailureEndsWithANonZeroStatusUnlessErrorsAreSkipped) {
  struct Case {
    const char* name;
    bool skip;
    int status;
  } cases[] = {{"strict", false, 1}, {"skipping", true, 0}};
  for (const auto& c : cases) {
    const std::string token = qv::test::fresh_hub_state();
    // Only the first column discovery for customers (times 1) gets a 200 with no columns, so just
    // that table fails and the others proceed.
    qv::test::engine_sandbox().fail(
        {{"method", "GET"}, {"path", "/agents/agt-crm-pg-src/discovery/columns$"}, {"target", "tablename=customers$"},
         {"status", 200}, {"body", {{"columns", Json::array()}}}, {"times", 1}});
    const std::string marker = qv::test::scratch_dir() + "/Library/Logs/QuorviaAutomator/locks/failure.lck";
    // Removed before each case so that the later exists() check reflects only that case's run.
    fs::remove(marker);
    auto args = base_args(token);
    if (c.skip) args.push_back("--skip-errors");
    CliRun run = run_cli(args, c.name);
    EXPECT_EQ(run.result.exit_code, c.status) << c.name << ": " << run.result.err;
    const std::string log = log_file_text(run.log_dir);
    EXPECT_NE(log.find("Cannot create entity for table customers: No columns discovered from source."), std::string::npos)
        << c.name;
    // Errors skipped: the other tables still become entities.
    EXPECT_EQ(qv::test::entity_chunks("7f3c1a20-crm-0001").size(), c.skip ? 1u : 0u) << c.name;
    // A skipped table is not a failure of the run.
    EXPECT_EQ(fs::exists(marker), !c.skip) << c.name;
  }
}

TEST(CommandLine, UnknownPipelineFailsWithTheHubsAnswer) {
  const std::string token = qv::test::fresh_hub_state();
  auto args = base_args(token);
  // Replaces the value that follows --pipeline.
  args[1] = "no-such-pipeline";
  CliRun run = run_cli(args, "unknown");
  EXPECT_EQ(run.result.exit_code, 1);
  EXPECT_NE(run.result.err.find("Vantor request GET /pipelines/no-such-pipeline/config failed"), std::string::npos)
      << run.result.err;
}

TEST(CommandLine, ParserErrorsExitWithStatusTwoAndTheUsage) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--pipeline", "p"}, "error: the following arguments are required: --source-schema, --target-schema, "
                            "--source-type, --target-type, --token"},
      {{"--pipeline", "p", "--source-schema", "s", "--target-schema", "t", "--source-type", "SQL", "--target-type",
        "SQL", "--token", "x", "--chunk-size", "many"},
       "error: argument --chunk-size: invalid int value: 'many'"},
      {{"--pipeline", "p", "--source-schema", "s", "--target-schema", "t", "--source-type", "SQL", "--target-type",
        "SQL", "--token", "x", "--bogus"},
       "error: unrecognized arguments: --bogus"},
      {{"--pipeline"}, "error: argument --pipeline: expected one argument"},
      {{"--pipeline", "p", "--source-schema", "s", "--target-schema", "t", "--source-type", "SQL", "--target-type",
        "SQL", "--token", "x", "--hub-concurrency", "0"},
       "--hub-concurrency must be a whole number from 1 to 64, not '0'"},
      {{"--pipeline", "p", "--source-schema", "s", "--target-schema", "t", "--source-type", "SQL", "--target-type",
        "SQL", "--token", "x", "--hub-concurrency", "65"},
       "--hub-concurrency must be a whole number from 1 to 64, not '65'"},
      {{"--pipeline", "p", "--source-schema", "s", "--target-schema", "t", "--source-type", "SQL", "--target-type",
        "SQL", "--token", "x", "--hub-concurrency", "four"},
       "--hub-concurrency must be a whole number from 1 to 64, not 'four'"},
  };
  for (const auto& c : cases) {
    CliRun run = run_cli(c.args, "parser");
    // Argument errors exit with 2, while runtime failures such as an unknown pipeline or a bad
    // HUB_CONCURRENCY exit with 1.
    EXPECT_EQ(run.result.exit_code, 2) << c.message;
    EXPECT_NE(run.result.err.find("usage: create_all_entities"), std::string::npos);
    // Each message is looked for in stderr next to the usage text; the hub-concurrency cases show
    // range checks done by the program itself, with bounds 1 and 64 inclusive.
    EXPECT_NE(run.result.err.find(c.message), std::string::npos) << run.result.err;
  }
}

// HUB_CONCURRENCY is read once at start; a value out of range stops the
// program before it talks to the hub; the option wins over a valid one.
TEST(CommandLine, HubConcurrencyFromTheEnvironmentIsChecked) {
  const std::string token = qv::test::fresh_hub_state();
  CliRun refused = run_cli(base_args(token), "concurrency-refused", {{"HUB_CONCURRENCY", "99"}});
  EXPECT_EQ(refused.result.exit_code, 1);
  EXPECT_NE(refused.result.err.find("HUB_CONCURRENCY must be a whole number from 1 to 64, not '99'"),
            std::string::npos)
      << refused.result.err;
  // Empty because fresh_hub_state cleared the journal and the refused run stopped before its first
  // request.
  EXPECT_TRUE(qv::test::journal_requests().empty());

  auto args = base_args(token);
  args.insert(args.end(), {"--hub-concurrency", "8"});
  // Reuses the hub state from the refused run, which stored nothing. A single PUT is expected
  // because the default chunk size of 50 holds every entity.
  CliRun taken = run_cli(args, "concurrency-taken", {{"HUB_CONCURRENCY", "1"}});
  EXPECT_EQ(taken.result.exit_code, 0) << taken.result.err;
  EXPECT_EQ(qv::test::entity_chunks("7f3c1a20-crm-0001").size(), 1u);
}

TEST(CommandLine, HelpNamesEveryOption) {
  // Help goes to stdout with status 0, unlike parser errors, which print the usage to stderr with
  // status 2.
  CliRun run = run_cli({"--help"}, "help");
  EXPECT_EQ(run.result.exit_code, 0);
  for (const char* text : {"Quorvia Entity Creation Script", "--pipeline PIPELINE", "Pipeline ID",
                           "YAML configuration file path", "Number of entities to process in each chunk (default: 50)",
                           "Continue execution even if errors occur",
                           "User token for Horlo authentication (falls back to --token if omitted)"})
    EXPECT_NE(run.result.out.find(text), std::string::npos) << text;
}

}  // namespace
