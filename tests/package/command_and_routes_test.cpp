// The export_template_from_vantor command and the export routes of the
// Automator, as processes against the sandbox hub process: files and exit
// statuses, refused command lines, the routes' guards, downloads and their
// names, the maintenance refusal and the settings answered as JSON.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "core/text.h"
#include "integration/automator_process.h"
#include "package/package_harness.h"
#include "support/process.h"
#include "support/sandbox_process.h"
#include "support/test_data.h"

namespace fs = std::filesystem;
using qv::Json;
using qv::test::CommandResult;
using qv::test::SandboxProcess;

namespace {

using qv::test::kCrm;
using qv::test::kHr;

const std::string kCommand = std::string(QV_BIN_DIR) + "/export_template_from_vantor";

// Runs the built command as a child process with the arguments appended after its path and no
// standard input. The hub URL, HOME and the log directory are all set in the environment, with
// HOME and the logs placed under cwd so every file the command writes lands in the caller's
// temporary directory. Each run is limited to 60 seconds.
CommandResult export_command(const std::vector<std::string>& args, const std::string& vantor_url,
                             const std::string& cwd) {
  std::vector<std::string> argv = {kCommand};
  argv.insert(argv.end(), args.begin(), args.end());
  return qv::test::run_command(argv, "", {{"VANTOR_URL", vantor_url}, {"HOME", cwd}, {"LOG_DIR", cwd + "/logs"}},
                               cwd, std::chrono::seconds(60));
}

// One run writes to a nested path whose directories do not exist yet, so it passes only if the
// command creates the missing parents itself.
TEST(ExportCommand, WritesTheFileAndReportsTheOutcome) {
  SandboxProcess hub;
  const std::string token = hub.login_token();
  qv::test::TempDir dir;
  const CommandResult nested =
      export_command({"--pipeline", kCrm, "--token", token, "--output", "deep/er/crm.yaml"}, hub.base_url(), dir.str());
  // A fatal assertion, because every later check reads the file this run should have written.
  ASSERT_EQ(nested.exit_code, 0) << nested.out << nested.err;
  // The console is not a terminal here, so its copy of the success line is
  // plain; the log file keeps the coloured marker.
  const std::string success = "Export completed for pipeline " + kCrm + ". Output: deep/er/crm.yaml";
  // Standard output and error are searched together, so the check holds whichever stream carries
  // the line.
  EXPECT_NE((nested.out + nested.err).find("PASS - " + success), std::string::npos) << nested.out;
  std::string log_text;
  // Every file in the log directory is read and joined, so the check does not depend on the log
  // file's name.
  for (const auto& entry : fs::directory_iterator(dir.path() / "logs")) log_text += qv::read_file(entry.path().string());
  EXPECT_NE(log_text.find("\x1b[42mPASS\x1b[49m - " + success), std::string::npos) << log_text;
  const std::string text = qv::read_file((dir.path() / "deep/er/crm.yaml").string());
  // rfind with position 0 is a prefix test: the file must start with the comment banner.
  EXPECT_EQ(text.rfind("# ---------------------------------------------------------------\n# Quorvia Automator", 0), 0u);
  EXPECT_NE(text.find("# Vantor URL     : " + hub.base_url() + "\n"), std::string::npos) << text;
  // The header lines are YAML comments, so parsing the file yields only the template.
  const Json doc = qv::test::yaml(text);
  EXPECT_EQ(doc["public"]["tables"]["custom"]["customers"]["entityName"], "public.customers");
  EXPECT_FALSE(doc.contains("exportMetadata")) << "the command writes the template alone";
  // The scheduler was read through the hub with the same token.
  bool jobs_read = false;
  // Each matching jobs request overwrites jobs_read, so the last such request in the journal
  // decides the result.
  for (const auto& r : hub.journal())
    if (r.value("path", "").rfind("/horlo/api/jobs", 0) == 0)
      jobs_read = r["query"].value("pipeline_id", Json()) == kCrm &&
                  r["headers"].value("authorization", "") == "Bearer " + token;
  EXPECT_TRUE(jobs_read);

  // Without --output: ./backup_{pipeline}.yaml, an earlier file replaced.
  qv::write_file((dir.path() / ("backup_" + kCrm + ".yaml")).string(), std::string(100000, 'x'));
  const CommandResult plain = export_command({"--pipeline", kCrm, "--token", token}, hub.base_url(), dir.str());
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  // Only the text from the first blank line onward is compared, which leaves the header lines
  // before it out of the comparison.
  EXPECT_EQ(qv::read_file((dir.path() / ("backup_" + kCrm + ".yaml")).string()).substr(text.find("\n\n")),
            text.substr(text.find("\n\n")));
}

TEST(ExportCommand, FailuresAndRefusedCommandLines) {
  SandboxProcess hub;
  const std::string token = hub.login_token();
  qv::test::TempDir dir;
  // The fail rule makes the hub answer 500 to paths matching the anchored pattern. Only the CRM
  // pipeline's entity listing fails; every other request still succeeds.
  hub.fail({{"path", "^/pipelines/7f3c1a20-crm-0001/entities$"}, {"status", 500}});
  const CommandResult failed = export_command({"--pipeline", kCrm, "--token", token}, hub.base_url(), dir.str());
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_NE((failed.out + failed.err).find("Export failed for pipeline " + kCrm + ": Vantor request GET /pipelines/" +
                                           kCrm + "/entities failed"),
            std::string::npos)
      << failed.out << failed.err;
  // A failed export leaves no partial backup file behind.
  EXPECT_FALSE(fs::exists(dir.path() / ("backup_" + kCrm + ".yaml")));
  // An output path that cannot be written.
  qv::write_file((dir.path() / "file").string(), "x");
  const CommandResult unwritable = export_command({"--pipeline", "7f3c1a20-erp-0002", "--token", token, "--output",
                                                   "file/inside.yaml"},
                                                  hub.base_url(), dir.str());
  EXPECT_EQ(unwritable.exit_code, 1) << unwritable.out;

  // Each case pairs a command line with the parser message it must produce. Every case exits with
  // 2 and prints the same usage block.
  struct Refused {
    std::vector<std::string> args;
    std::string message;
  } refused[] = {
      {{"--pipeline", kCrm}, "the following arguments are required: --token"},
      {{}, "the following arguments are required: --pipeline, --token"},
      {{"--pipeline", kCrm, "--token"}, "argument --token: expected one argument"},
      {{"--pipeline", kCrm, "--token", "t", "--what"}, "unrecognized arguments: --what"},
  };
  for (const auto& r : refused) {
    const CommandResult c = export_command(r.args, hub.base_url(), dir.str());
    EXPECT_EQ(c.exit_code, 2) << r.message;
    // The whole of standard error is compared, so the wrapping of the usage text and the trailing
    // newline must match exactly.
    EXPECT_EQ(c.err, "usage: export_template_from_vantor [-h] --pipeline PIPELINE --token TOKEN\n"
                     "                                   [--output OUTPUT]\n"
                     "export_template_from_vantor: error: " + r.message + "\n");
  }
  // --help is not an error: it exits 0 and prints the description on standard output.
  const CommandResult help = export_command({"--help"}, hub.base_url(), dir.str());
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("Export an existing Quorvia pipeline configuration from Vantor/Horlo into a "
                          "table-list-style YAML template (backup)."),
            std::string::npos);
}

// One hub process and one Automator process are shared by every test in the suite. They are
// created once, and the Automator is deleted before the hub.
class ExportRoutes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    hub_ = new SandboxProcess();
    app_ = new qv::test::AutomatorProcess();
  }
  static void TearDownTestSuite() {
    delete app_;
    delete hub_;
  }
  // The hub is reset before each test, so fail rules and data changed by one test cannot reach the
  // next.
  void SetUp() override { hub_->control("POST", "/__sandbox/reset"); }
  // A failed ASSERT inside this helper returns only from the helper, so the calling test keeps
  // running after it.
  void login() {
    auto r = app_->login(hub_->base_url(), SandboxProcess::kDemoUser, SandboxProcess::kDemoPassword);
    ASSERT_EQ(r.status, 200) << r.body;
  }
  static qv::test::HttpResponse get(const std::string& path) { return app_->get(path); }
  static SandboxProcess* hub_;
  static qv::test::AutomatorProcess* app_;
};
// The static pointers stay null until SetUpTestSuite runs.
SandboxProcess* ExportRoutes::hub_ = nullptr;
qv::test::AutomatorProcess* ExportRoutes::app_ = nullptr;

// Every export route. The test below checks each one for the login guard.
const std::vector<std::string> kRoutes = {
    "/api/export/pipeline/" + kCrm, "/api/export/pipeline/" + kCrm + "/full", "/api/export/all-pipelines",
    "/api/export/global-configs",   "/api/export/smtp",                       "/api/export/webhooks",
    "/api/export/thresholds",       "/api/export/schedules",                  "/api/export/users",
    "/api/export/oidc",             "/api/export/full-backup"};

TEST_F(ExportRoutes, DownloadsNamedByTheServer) {
  // The shared Automator may still hold a session from another test in the suite, so it logs out
  // before the guard is checked.
  app_->post("/api/logout");
  for (const auto& path : kRoutes) {
    auto r = get(path);
    EXPECT_EQ(r.status, 401) << path;
    EXPECT_EQ(r.json()["detail"], "Authentication required") << path;
  }
  login();
  // Each entry gives a route, the content type it must answer with, and a regex that the filename
  // must match in full.
  struct Download {
    std::string path;
    std::string type;
    std::string name;  // pattern
  } downloads[] = {
      {"/api/export/pipeline/" + kCrm, "application/x-yaml", "backup_" + kCrm + R"(_\d{8}_\d{6}\.yaml)"},
      {"/api/export/pipeline/" + kCrm + "/full?include_secrets=false", "application/zip",
       "backup_CRM to Warehouse_" + kCrm + R"(_\d{8}_\d{6}\.zip)"},
      {"/api/export/all-pipelines", "application/zip", R"(pipeline_backups_\d{8}_\d{6}\.zip)"},
      {"/api/export/full-backup?include_secrets=true", "application/zip", R"(vantor_full_backup_\d{8}_\d{6}\.zip)"},
  };
  for (const auto& d : downloads) {
    auto r = get(d.path);
    ASSERT_EQ(r.status, 200) << d.path << " " << r.body.substr(0, 300);
    EXPECT_EQ(r.headers["content-type"], d.type) << d.path;
    std::smatch m;
    const std::string disposition = r.headers["content-disposition"];
    // The disposition must carry both a quoted filename and a UTF-8 filename* form. Group 1
    // captures the first and group 2 the second.
    ASSERT_TRUE(std::regex_match(disposition, m, std::regex(R"re(attachment; filename="([^"]+)"; filename\*=UTF-8''(.+))re")))
        << disposition;
    EXPECT_TRUE(std::regex_match(m[1].str(), std::regex(d.name))) << m[1];
    // The second form may be percent-encoded, but it must decode to exactly the plain name, spaces
    // included.
    EXPECT_EQ(qv::url_decode(m[2].str()), m[1].str());
    // Each zip download must contain at least one entry.
    if (d.type == "application/zip") EXPECT_FALSE(qv::test::read_zip(r.body).empty()) << d.path;
  }
  // Secrets travel only when asked for.
  auto masked = get("/api/export/pipeline/" + kCrm + "/full");
  auto revealed = get("/api/export/pipeline/" + kCrm + "/full?include_secrets=true");
  // Returns the text of the first zip entry whose name ends with agents-config.yaml, or an empty
  // string if there is none.
  auto agents_of = [](const std::string& zip) {
    for (const auto& e : qv::test::read_zip(zip))
      if (e.name.ends_with("agents-config.yaml")) return e.text;
    return std::string();
  };
  // The pipeline's password must be absent from the masked archive and present in the revealed
  // one.
  EXPECT_EQ(agents_of(masked.body).find("Crm#Repl2024"), std::string::npos);
  EXPECT_NE(agents_of(revealed.body).find("Crm#Repl2024"), std::string::npos);
}

TEST_F(ExportRoutes, MaintenanceFailuresAndSettings) {
  login();
  // The HR pipeline is in maintenance mode on the hub, so both its single and full exports are
  // refused with 409.
  for (const std::string& path : {"/api/export/pipeline/" + kHr, "/api/export/pipeline/" + kHr + "/full"}) {
    auto r = get(path);
    EXPECT_EQ(r.status, 409) << path;
    EXPECT_NE(r.json()["detail"].get<std::string>().find("is currently in maintenance mode and cannot be backed up. "
                                                         "Exit maintenance mode on Vantor and try again."),
              std::string::npos)
        << r.body;
  }
  // A value that is not a boolean is refused as a validation error.
  EXPECT_EQ(get("/api/export/all-pipelines?include_secrets=perhaps").status, 422);
  // The pattern is anchored to exactly /pipelines, so requests for individual pipelines are
  // unaffected.
  hub_->fail({{"path", "^/pipelines$"}, {"status", 500}});
  auto failed = get("/api/export/all-pipelines");
  EXPECT_EQ(failed.status, 500);
  EXPECT_NE(failed.json()["detail"].get<std::string>().find("Vantor request GET /pipelines failed"), std::string::npos)
      << failed.body;
  // Removes the fail rule, so the section routes below reach the hub normally.
  hub_->control("DELETE", "/__sandbox/fail");

  // The top-level keys each section route must answer with, in order.
  const std::pair<std::string, std::vector<std::string>> sections[] = {
      {"global-configs", {"grafana", "logging", "logging_level", "telemetry", "release_channel", "session"}},
      {"smtp", {"smtp"}},
      {"webhooks", {"webhooks", "retention", "event_types", "delivery_logs", "dead_letters"}},
      {"thresholds", {"thresholds", "pattern_status", "simulate"}},
      {"schedules", {"jobs", "settings"}},
      {"users", {"users"}},
      {"oidc", {"oidc_configuration", "oidc_auth_url"}},
  };
  for (const auto& [path, keys] : sections) {
    auto r = get("/api/export/" + path);
    ASSERT_EQ(r.status, 200) << path << r.body;
    std::vector<std::string> got;
    const Json answer = r.json();
    // Keys are collected in the order the parsed answer yields them, so both the set of keys and
    // their order are checked.
    for (const auto& [k, v] : answer.items()) got.push_back(k);
    EXPECT_EQ(got, keys) << path;
  }
  EXPECT_EQ(get("/api/export/smtp").json()["smtp"]["password"], "*******");
  EXPECT_EQ(get("/api/export/users").body.find("passwordHash"), std::string::npos);
  EXPECT_NE(get("/api/export/users?include_secrets=true").body.find("passwordHash"), std::string::npos);
  EXPECT_EQ(get("/api/export/oidc").json()["oidc_configuration"]["clientSecret"], "*******");
  // No export writes a secret into the Automator's log.
  for (const char* secret : {"Crm#Repl2024", "Smtp-Alerts-2024", "oidc-client-secret-1"})
    EXPECT_EQ((app_->process().output() + app_->process().error_output()).find(secret), std::string::npos) << secret;
}

}  // namespace
