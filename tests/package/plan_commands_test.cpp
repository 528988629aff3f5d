// The plan on the command line, against the sandbox hub process: a plan run
// of create_all_entities writes its plan file and nothing to the hub, an
// only-changes run sends only what differs, and quorvia-config diff shows
// the drift as a table with its exit status.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/temp_dir.h"
#include "core/json.h"
#include "core/text.h"
#include "support/process.h"
#include "support/sandbox_process.h"

namespace fs = std::filesystem;
using qv::Json;

namespace {

// The seed CRM pipeline that the document is diffed and applied against.
const std::string kPipeline = "7f3c1a20-crm-0001";

// Each test starts its own sandbox hub process, temporary directory and login token. The document
// is the CRM example beside the test data.
class PlanCommands : public ::testing::Test {
 protected:
  qv::test::SandboxProcess hub;
  qv::test::TempDir dir;
  std::string token = hub.login_token();
  std::string document = std::string(QV_TEST_DATA) + "/../examples/crm_to_warehouse.yaml";

  // Both hub URLs point at the sandbox, and HOME, LOG_DIR and the working directory are in the
  // temporary directory, so a relative plan file lands there. Each run has 60 seconds.
  qv::test::CommandResult run(const std::string& program, std::vector<std::string> args) {
    args.insert(args.begin(), std::string(QV_BIN_DIR) + "/" + program);
    const qv::test::EnvList env = {{"VANTOR_URL", hub.base_url()}, {"HORLO_URL", hub.base_url()},
                                   {"SSL_ENABLED", "false"},       {"HOME", dir.path().string()},
                                   {"LOG_DIR", (dir.path() / "logs").string()}};
    return qv::test::run_command(args, "", env, dir.path().string(), std::chrono::seconds(60));
  }
  // Runs create_all_entities for one schema pair with SQL on both sides; extra options go after
  // the fixed ones.
  qv::test::CommandResult create(const std::string& schema, const std::string& target,
                                 std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--pipeline",    kPipeline, "--source-schema", schema, "--target-schema", target,
                                     "--source-type", "SQL",     "--target-type",   "SQL",  "--token",         token,
                                     "--yaml-file",   document};
    args.insert(args.end(), extra.begin(), extra.end());
    return run("create_all_entities", args);
  }
  // Every request other than a read, as "METHOD path".
  std::vector<std::string> writes() {
    std::vector<std::string> out;
    for (const auto& e : hub.journal())
      if (e["method"] != "GET") out.push_back(e["method"].get<std::string>() + " " + e["path"].get<std::string>());
    return out;
  }
};

TEST_F(PlanCommands, PlanOnlyChangesAndDiff) {
  // The seed pipeline holds one entity of the document, made differently.
  hub.clear_journal();
  // Exit status 3 reports drift. The table starts with its ENTITY header.
  const auto drift = run("quorvia-config", {"diff", document, "--pipeline", kPipeline, "--token", token});
  EXPECT_EQ(drift.exit_code, 3) << drift.err << drift.out;
  EXPECT_EQ(drift.out.rfind("ENTITY", 0), 0u) << drift.out;
  EXPECT_NE(drift.out.find("public.customers      changed  columns, customProperties, keys"), std::string::npos)
      << drift.out;
  EXPECT_NE(drift.out.find("Large sales orders    new"), std::string::npos) << drift.out;
  EXPECT_EQ(drift.out.find("WARNING"), std::string::npos) << drift.out;

  // A plan run writes the plan file and sends no writes to the hub.
  const auto planned = create("public", "ANALYTICS", {"--plan", "--plan-file", "plans/public.json"});
  EXPECT_EQ(planned.exit_code, 0) << planned.err;
  EXPECT_EQ(writes(), std::vector<std::string>{});
  const Json plan = qv::parse_json(qv::read_file((dir.path() / "plans/public.json").string()));
  // For the public section, three entities are new and one changed. Only ANALYTICS.order_items is
  // a table still to create.
  EXPECT_EQ(plan["counts"], Json::parse(R"({"new": 3, "changed": 1, "unchanged": 0, "only in the hub": 0})"));
  EXPECT_EQ(plan["tables"], Json::array({"ANALYTICS.order_items"}));

  // Applying the differences of both sections, then the drift is gone.
  for (const auto& [schema, target] : {std::pair{"public", "ANALYTICS"}, {"sales", "STAGING"}}) {
    const auto applied = create(schema, target, {"--only-changes"});
    EXPECT_EQ(applied.exit_code, 0) << applied.err;
  }
  hub.clear_journal();
  // With both sections applied, the public section's four entities are all unchanged and nothing
  // is written.
  const auto again = create("public", "ANALYTICS", {"--only-changes"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_NE(again.out.find("Only changes: 0 of 4 entities are new or changed"), std::string::npos);
  EXPECT_EQ(writes(), std::vector<std::string>{});
  // Without drift diff exits 0, counting the nine entities of both sections as unchanged.
  const auto in_sync = run("quorvia-config", {"diff", document, "--pipeline", kPipeline, "--token", token});
  EXPECT_EQ(in_sync.exit_code, 0) << in_sync.out;
  EXPECT_NE(in_sync.out.find("Entities: 0 new, 0 changed, 9 unchanged, 0 only in the hub"), std::string::npos)
      << in_sync.out;
}

TEST_F(PlanCommands, DiffRefusesMissingOptions) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"diff", document}, {"diff", "--pipeline", kPipeline, "--token", token}, {"diff", document, "--token", token}}) {
    const auto r = run("quorvia-config", args);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_NE(r.err.find("quorvia-config: error: diff:"), std::string::npos) << r.err;
  }
}

}  // namespace
