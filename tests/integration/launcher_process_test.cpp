// The launcher's exit codes and start-up as a separate process.
#include <gtest/gtest.h>
#include <signal.h>

#include "automator_process.h"

namespace qv::test {
namespace {

// Builds an absolute path from the QV_BIN_DIR macro, so each test starts the launcher in the
// build's binary folder and no search path is involved.
std::string launcher() { return std::string(QV_BIN_DIR) + "/quorvia-automator"; }

TEST(LauncherProcess, CommandLineRefusalsExitWith2) {
  // Each set here is expected to be refused before any server starts: a port that is not a number,
  // the bare --colour flag and an unknown log level.
  for (const auto& args : std::vector<std::vector<std::string>>{{"--port", "abc"}, {"--colour"}, {"--log-level", "loud"}}) {
    std::vector<std::string> argv{launcher()};
    argv.insert(argv.end(), args.begin(), args.end());
    CommandResult r = run_command(argv, "", {{"QUORVIA_NO_BROWSER", "1"}}, "", std::chrono::seconds(20));
    // Streams the first argument of the set, so a failure names which case broke.
    EXPECT_EQ(r.exit_code, 2) << args.front();
    EXPECT_NE(r.err.find("usage:"), std::string::npos);
  }
  // Unlike the refusals, which write usage to standard error and exit 2, --help writes its text to
  // standard output and exits 0.
  CommandResult help = run_command({launcher(), "--help"}, "", {}, "", std::chrono::seconds(20));
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("Run the Quorvia Automator web UI"), std::string::npos);
}

TEST(LauncherProcess, CtrlCEndsWith130AndRuntimeArgumentsAreIgnored) {
  // The extra arguments look like a spawned helper's runtime arguments; the launcher must skip
  // them while still honouring the --log-level warning that follows.
  AutomatorProcess app({}, {"-c", "from multiprocessing.spawn import spawn_main", "tracker_fd=5", "--log-level",
                            "warning"});
  // This request would leave an access-log line at info level, which the check below rules out at
  // warning level.
  EXPECT_EQ(app.get("/api/healthz").status, 200);
  std::string out = app.process().output();
  EXPECT_NE(out.find("Server running headless at http://127.0.0.1:" + std::to_string(app.port())), std::string::npos);
  EXPECT_EQ(out.find("\"GET /api/healthz"), std::string::npos);  // no access log at warning level
  ::kill(app.process().pid(), SIGINT);
  EXPECT_TRUE(app.process().wait_for_line("Quorvia Automator interrupted by user"));
  auto code = app.process().wait(std::chrono::seconds(10));
  // The wait yields an empty result when the process has not exited in time, so it must hold a
  // code before being dereferenced.
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 130);
}

TEST(LauncherProcess, MissingStaticFolderEndsWith1) {
  // Without a static folder the launcher reports the missing assets and then fails its start-up
  // wait with exit code 1.
  AutomatorProcess app({}, {}, /*with_static=*/false);
  EXPECT_TRUE(app.process().wait_for_line("Server failed to start within timeout"));
  auto code = app.process().wait(std::chrono::seconds(15));
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 1);
  std::string out = app.process().output();
  EXPECT_NE(out.find("Static assets not found at "), std::string::npos) << out;
}

TEST(LauncherProcess, TakenDefaultPortMovesToARandomPortInRange) {
  // Hold 8080 (or find it held by someone else: the launcher must move either way).
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(8080);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // held is true only when both bind and listen succeed, so this test itself occupies 8080.
  bool held = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 4) == 0;
  // Another process may already hold 8080; the socket is closed and the launcher is still expected
  // to move.
  if (!held) {
    ::close(fd);
    fd = -1;
  }
  TempDir root;
  write_static_folder(root.path() / "static");
  ChildProcess child({launcher(), "--no-open-browser"},
                     {{"QUORVIA_HOME", root.str()}, {"QUORVIA_NO_BROWSER", "1"}, {"HOME", root.str()}});
  // Capture group 1 is the replacement port the launcher chose.
  auto moved = child.wait_for_line(R"(Port 8080 was in use, using port (\d+) instead)");
  // The test skips rather than fails when no move was reported and it could not occupy 8080
  // itself.
  if (!moved && !held) {
    if (fd >= 0) ::close(fd);
    GTEST_SKIP() << "8080 is neither free nor answering here";
  }
  ASSERT_TRUE(moved) << child.output();
  int port = std::stoi((*moved)[1]);
  // The replacement lies within 8000 to 9000 inclusive and is never 8080 itself.
  EXPECT_GE(port, 8000);
  EXPECT_LE(port, 9000);
  EXPECT_NE(port, 8080);
  ASSERT_TRUE(child.wait_for_line("Server running headless at http://127.0.0.1:" + std::to_string(port)));
  EXPECT_EQ(http_request("GET", "http://127.0.0.1:" + std::to_string(port) + "/api/healthz").status, 200);
  if (fd >= 0) ::close(fd);
}

TEST(LauncherProcess, TakenPortEndsWith1) {
  AutomatorProcess first;
  // An explicitly requested port that is taken ends the launcher with 1, while a taken default
  // port moves elsewhere; QUORVIA_HOME is shared with the first instance.
  CommandResult r = run_command({launcher(), "--port", std::to_string(first.port()), "--no-open-browser"}, "",
                                {{"QUORVIA_HOME", first.root().string()}}, "", std::chrono::seconds(20));
  EXPECT_EQ(r.exit_code, 1) << r.out;
}

TEST(LauncherProcess, AHubConcurrencyOutOfRangeEndsWith1) {
  AutomatorProcess first;
  // Port 0 lets the system pick a free port, so only the concurrency value can fail; 65 is one
  // above the allowed maximum of 64.
  CommandResult r = run_command({launcher(), "--port", "0", "--no-open-browser"}, "",
                                {{"QUORVIA_HOME", first.root().string()}, {"HUB_CONCURRENCY", "65"}}, "",
                                std::chrono::seconds(20));
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_NE(r.out.find("HUB_CONCURRENCY must be a whole number from 1 to 64, not '65'"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace qv::test
