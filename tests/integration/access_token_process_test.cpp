// The launch's access token as the operator and local tools meet it with the
// real launcher: the printed address, the owner-only file beside the token
// file and its removal at exit, the fixed token of QUORVIA_ACCESS_TOKEN, and
// the token kept out of every log line.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "app/access_secret.h"
#include "automator_process.h"
#include "support/sandbox_process.h"
#include "support/test_data.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace qv::test {
namespace {


fs::path token_file(const AutomatorProcess& app) { return app.root() / ".quorvia_access_token"; }

size_t occurrences(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

TEST(AccessTokenProcess, PrintedOnceAndLeftForLocalToolsInAnOwnerOnlyFile) {
  AutomatorProcess app;
  const std::string token = app.access_token();
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}"))) << token;
  EXPECT_EQ(app.printed_url(), app.url("/?token=" + token));
  ASSERT_TRUE(fs::exists(token_file(app)));
  EXPECT_EQ(qv::test::file_mode(token_file(app)), 0600u);
  EXPECT_EQ(read_file(token_file(app).string()), token + "\n");

  // What a local tool does: read the file, send the token as a Bearer credential.
  const std::string from_file = trim(read_file(token_file(app).string()));
  auto with_file = http_request("GET", app.url("/api/state"), "", {{"Authorization", "Bearer " + from_file}});
  EXPECT_EQ(with_file.status, 200) << with_file.body;
  auto without = http_request("GET", app.url("/api/state"));
  EXPECT_EQ(without.status, 401);
  EXPECT_EQ(without.json()["detail"], kAccessRefusedDetail);
}

TEST(AccessTokenProcess, TheFileIsRemovedWhenTheConsoleEnds) {
  for (int sig : {SIGINT, SIGTERM}) {
    AutomatorProcess app;
    ASSERT_TRUE(fs::exists(token_file(app))) << sig;
    ::kill(app.process().pid(), sig);
    auto code = app.process().wait(10s);
    ASSERT_TRUE(code) << sig;
    EXPECT_EQ(*code, sig == SIGINT ? 130 : 128 + SIGTERM) << "ends as before, by Ctrl+C or by the signal";
    EXPECT_FALSE(fs::exists(token_file(app))) << "signal " << sig;
  }
}

TEST(AccessTokenProcess, ALauncherThatCannotStartLeavesTheRunningConsolesFile) {
  AutomatorProcess first;
  CommandResult second =
      run_command({std::string(QV_BIN_DIR) + "/quorvia-automator", "--port", std::to_string(first.port()),
                   "--no-open-browser"},
                  "", {{"QUORVIA_HOME", first.root().string()}, {"HOME", first.home().string()}}, "", 20s);
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_EQ(second.out.find("Open the console at"), std::string::npos) << "no address of a console that is not there";
  ASSERT_TRUE(fs::exists(token_file(first)));
  EXPECT_EQ(trim(read_file(token_file(first).string())), first.access_token());
}

TEST(AccessTokenProcess, TheSettingFixesTheTokenForScripts) {
  AutomatorProcess app(EnvList{{"QUORVIA_ACCESS_TOKEN", "script-token_2024.~x"}});
  EXPECT_EQ(app.access_token(), "script-token_2024.~x");
  EXPECT_EQ(trim(read_file(token_file(app).string())), "script-token_2024.~x");
  EXPECT_EQ(http_request("GET", app.url("/api/state"), "", {{"Authorization", "Bearer script-token_2024.~x"}}).status,
            200);
  EXPECT_EQ(http_request("GET", app.url("/api/state"), "", {{"Authorization", "Bearer script-token_2024"}}).status,
            401);

  AutomatorProcess empty(EnvList{{"QUORVIA_ACCESS_TOKEN", ""}});
  EXPECT_TRUE(std::regex_match(empty.access_token(), std::regex("[0-9a-f]{64}"))) << "empty: a random token";

  TempDir root;
  write_static_folder(root.path() / "static");
  CommandResult refused = run_command(
      {std::string(QV_BIN_DIR) + "/quorvia-automator", "--port", std::to_string(free_loopback_port()),
       "--no-open-browser"},
      "", {{"QUORVIA_HOME", root.str()}, {"HOME", root.str()}, {"QUORVIA_ACCESS_TOKEN", "two words"}}, "", 20s);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE((refused.out + refused.err).find("QUORVIA_ACCESS_TOKEN may hold only letters, digits"), std::string::npos)
      << refused.out << refused.err;
  EXPECT_EQ((refused.out + refused.err).find("two words"), std::string::npos) << "the refused value is not shown";
  EXPECT_FALSE(fs::exists(root.path() / ".quorvia_access_token"));
}

TEST(AccessTokenProcess, TheBrowserOpensAnOwnerOnlyPageSoTheTokenIsOnNoCommandLine) {
  TempDir root, tools, work;
  write_static_folder(root.path() / "static");
  // The desktop's opener, replaced by one that notes what it was asked to open.
  const fs::path opened = tools.path() / "opened.txt";
  const fs::path opener = tools.path() / "xdg-open";
  write_file(opener.string(), "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened.string() + "'\n");
  fs::permissions(opener, fs::perms::owner_all);
  const fs::path workspace = work.path() / "w";
  ChildProcess child({std::string(QV_BIN_DIR) + "/quorvia-automator", "--port", std::to_string(free_loopback_port()),
                      "--open-browser"},
                     {{"QUORVIA_HOME", root.str()}, {"HOME", root.str()}, {"QUORVIA_NO_BROWSER", "0"},
                      {"QUORVIA_AUTOMATOR_WORKDIR", workspace.string()},
                      {"PATH", tools.str() + ":" + get_env("PATH").value_or("/usr/bin:/bin")}});
  auto printed = child.wait_for_line(std::regex(R"(Open the console at: (\S+))"));
  ASSERT_TRUE(printed) << child.output() << child.error_output();
  const std::string token = (*printed)[1].substr((*printed)[1].find("token=") + 6);
  for (int i = 0; i < 100 && !fs::exists(opened); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(opened)) << child.output();
  const fs::path page = workspace / "open_console.html";
  EXPECT_EQ(read_file(opened.string()), "file://" + page.string()) << "the opener gets the page, not the token";
  ASSERT_TRUE(fs::exists(page));
  EXPECT_EQ(qv::test::file_mode(page), 0600u);
  EXPECT_NE(read_file(page.string()).find("url=" + (*printed)[1] + "\""), std::string::npos) << read_file(page.string());
  EXPECT_EQ(child.output().find("file://"), std::string::npos) << "logged as the plain address";
  ::kill(child.pid(), SIGTERM);
  ASSERT_TRUE(child.wait(10s));
  EXPECT_FALSE(fs::exists(page)) << "removed at exit, with the token file";
  EXPECT_FALSE(fs::exists(root.path() / ".quorvia_access_token"));
  EXPECT_FALSE(token.empty());
}

TEST(AccessTokenProcess, TheTokenNeverReachesALogLine) {
  SandboxProcess hub;
  AutomatorProcess app;  // LOG_LEVEL=DEBUG, access log on
  const std::string token = app.access_token();
  const std::string cookie = "quorvia_access_" + std::to_string(app.port()) + "=" + token;
  // The browser's way in, a tool's, a wrong token and the token where it does not belong.
  EXPECT_EQ(http_request("GET", app.url("/?token=" + token)).status, 303);
  EXPECT_EQ(http_request("GET", app.url("/api/state"), "", {{"Cookie", cookie}}).status, 200);
  ASSERT_EQ(app.login(hub.base_url(), SandboxProcess::kDemoUser, SandboxProcess::kDemoPassword).status, 200);
  EXPECT_EQ(app.get("/api/pipelines").status, 200);
  EXPECT_EQ(http_request("GET", app.url("/api/state?token=" + token)).status, 401);
  EXPECT_EQ(http_request("GET", app.url("/api/" + token)).status, 401);
  EXPECT_EQ(app.get("/api/" + token).status, 404);
  EXPECT_EQ(http_request("GET", app.url("/api/state"), "", {{"Authorization", "Bearer " + token + "x"}}).status, 401);
  EXPECT_EQ(app.post("/api/logout").status, 200);
  ASSERT_TRUE(app.process().wait_for_line(R"("POST /api/logout HTTP/1.1" 200)", 5s)) << app.process().output();

  const std::string out = app.process().output();
  const std::string err = app.process().error_output();
  // Standard output shows it once, on the line that prints the address.
  EXPECT_EQ(occurrences(out, token), 1u) << out;
  EXPECT_NE(out.find("Open the console at: " + app.url("/?token=" + token) + "\n"), std::string::npos);
  EXPECT_EQ(err.find(token), std::string::npos) << err;
  // The lines the logger wrote (console and file) name the plain address only.
  std::string logged;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("Open the console at: ", 0) != 0) logged += line + "\n";
  EXPECT_NE(logged.find("Quorvia Automator interface: " + app.url()), std::string::npos) << logged;
  EXPECT_EQ(logged.find(token), std::string::npos) << logged;
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(app.home() / "Library/Logs/QuorviaAutomator")) {
    ++files;
    const std::string text = read_file(e.path().string());
    EXPECT_NE(text.find("Server running headless at " + app.url()), std::string::npos) << e.path();
    EXPECT_EQ(text.find(token), std::string::npos) << e.path();
  }
  EXPECT_GE(files, 1u);
}

}  // namespace
}  // namespace qv::test
