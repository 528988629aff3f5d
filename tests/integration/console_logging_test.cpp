// What the console writes about itself: its log file (where, and readable by
// its owner only), and that credentials never reach its output or that file,
// whatever the hub answers and however the base URL was typed. Also the
// sandbox's token store, which holds credentials too.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "automator_process.h"
#include "support/sandbox_process.h"
#include "support/test_data.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace qv::test {
namespace {


// The log files in a folder.
std::vector<fs::path> log_files(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (std::regex_match(e.path().filename().string(), std::regex(R"(log_\d{8}_\d{6}\.log)"))) out.push_back(e.path());
  return out;
}

TEST(ConsoleLogFile, WrittenToTheLogFolderForTheOwnerOnly) {
  if (fs::exists("/logs")) GTEST_SKIP() << "/logs exists here and would take the log files";
  TempDir chosen;
  struct Case {
    std::string name;
    bool with_log_dir;
  };
  for (const auto& c : std::vector<Case>{{"platform folder under the home", false}, {"LOG_DIR", true}}) {
    EnvList env;
    if (c.with_log_dir) env.emplace_back("LOG_DIR", chosen.str());
    AutomatorProcess app(env);
    ASSERT_EQ(app.get("/api/healthz").status, 200);
    fs::path home_folder = app.home() / "Library/Logs/QuorviaAutomator";
    fs::path folder = c.with_log_dir ? chosen.path() : home_folder;
    auto files = log_files(folder);
    ASSERT_EQ(files.size(), 1u) << c.name << ": " << folder;
    EXPECT_EQ(qv::test::file_mode(files[0]), 0600u) << c.name;
    EXPECT_NE(read_file(files[0].string()).find("Server running headless at " + app.url()), std::string::npos)
        << c.name;
    if (c.with_log_dir) EXPECT_TRUE(log_files(home_folder).empty()) << "LOG_DIR wins";
  }
}

TEST(ConsoleLogFile, CredentialsNeverReachTheOutputOrTheFile) {
  SandboxProcess hub;
  AutomatorProcess app;  // LOG_LEVEL=DEBUG: every hub call is dumped
  const std::string with_user = "http://operator:Url-Pass-77@127.0.0.1:" + std::to_string(hub.port());
  auto login = app.login(with_user, SandboxProcess::kDemoUser, SandboxProcess::kDemoPassword);
  ASSERT_EQ(login.status, 200) << login.body;
  hub.fail(Json{{"method", "GET"},
                {"path", "^/pipelines$"},
                {"status", 200},
                {"times", 1},
                {"body", Json::array({Json{{"pipelineId", "p1"},
                                           {"name", "Sales"},
                                           {"source", {{"privateKeyPassphrase", "Phrase-Secret-1"},
                                                       {"secretAccessKey", "Aws-Secret-2"},
                                                       {"apiToken", "Token-Secret-3"},
                                                       {"hostCredentials", {{"user", "u"}, {"pwd", "Cred-4"}}},
                                                       {"api_key", "Key-Secret-5"}}}}})}});
  ASSERT_EQ(app.get("/api/pipelines").status, 200);
  hub.fail(Json{{"method", "GET"},
                {"path", "^/pipelines$"},
                {"status", 500},
                {"times", 1},
                {"body", {{"exceptionMessage", "boom"}, {"details", {{"clientSecret", "Error-Secret-6"}}}}}});
  auto failed = app.get("/api/pipelines");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body.find("Error-Secret-6"), std::string::npos) << failed.body;

  auto files = log_files(app.home() / "Library/Logs/QuorviaAutomator");
  ASSERT_EQ(files.size(), 1u);
  const std::string file = read_file(files[0].string());
  const std::string out = app.process().output() + app.process().error_output();
  ASSERT_NE(out.find("[RESPONSE] GET /pipelines"), std::string::npos) << "the answer was dumped";
  for (const std::string& where : {std::string("output"), std::string("log file")}) {
    const std::string& text = where == "output" ? out : file;
    for (const char* secret : {"Phrase-Secret-1", "Aws-Secret-2", "Token-Secret-3", "Cred-4", "Key-Secret-5",
                               "Error-Secret-6", "Url-Pass-77", SandboxProcess::kDemoPassword})
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in the " << where;
    EXPECT_NE(text.find("\"privateKeyPassphrase\": \"*******\""), std::string::npos) << where;
    EXPECT_NE(text.find("URL=http://127.0.0.1:" + std::to_string(hub.port())), std::string::npos) << where;
  }
}

TEST(SandboxTokensFile, HoldsIssuedTokensForTheOwnerOnly) {
  TempDir dir;
  fs::path tokens = dir.path() / "tokens.json";
  SandboxProcess hub({"--tokens-file", tokens.string()});
  std::string token = hub.login_token();
  ASSERT_TRUE(fs::exists(tokens));
  EXPECT_EQ(qv::test::file_mode(tokens), 0600u);
  EXPECT_NE(read_file(tokens.string()).find(token), std::string::npos);
}

}  // namespace
}  // namespace qv::test
