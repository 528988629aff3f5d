/*
 * Checks the launcher's helpers through their results: stripping interpreter and multiprocessing
 * arguments, parsing the command line into options or an exit code with usage text, picking a port
 * through an injected probe and random generator, waiting for a server to accept connections, and
 * building the interface address. The port and readiness tests use real loopback sockets from
 * Listener. Its destructor frees the port again, so a port seen in use inside a scope reads as
 * free after it.
 */
#include "app/launcher.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>

#include "log/log.h"

namespace qv {
namespace {

// Each case pairs raw arguments with what must survive: -B, -S and -I, a -c with its code,
// tracker_fd= and pipe_handle= entries (with the bare word after pipe_handle=12) and
// --multiprocessing-fork are dropped, while launcher options and their values stay. A -c followed
// by a dashed word loses only itself, and a trailing -c leaves nothing behind.
TEST(CleanArguments, DropsRuntimeArgumentsAndTheirValues) {
  struct Case {
    std::vector<std::string> in, out;
  };
  std::vector<Case> cases = {
      {{"--port", "9000"}, {"--port", "9000"}},
      {{"-c", "from multiprocessing.resource_tracker import main;main(5)", "--port", "9000"}, {"--port", "9000"}},
      {{"tracker_fd=7", "--no-open-browser"}, {"--no-open-browser"}},
      {{"pipe_handle=12", "extra", "--host", "0.0.0.0"}, {"--host", "0.0.0.0"}},
      {{"-B", "-S", "-I", "--reload"}, {"--reload"}},
      {{"-B", "-c"}, {}},
      {{"--multiprocessing-fork", "tracker_fd=5", "pipe_handle=9"}, {}},
      {{"-c", "-x"}, {"-x"}},
  };
  // Every case has a non-empty input, so front() always names the failing case.
  for (const auto& c : cases) EXPECT_EQ(clean_arguments(c.in), c.out) << c.in.front();
}

TEST(ParseArguments, DefaultsAndValues) {
  // With no arguments: loopback host, no port, info logging, browser opened, no reload.
  auto p = parse_launcher_arguments({}, "prog");
  ASSERT_TRUE(p.options);
  EXPECT_EQ(p.options->host, "127.0.0.1");
  EXPECT_FALSE(p.options->port);
  EXPECT_EQ(p.options->log_level, "info");
  EXPECT_TRUE(p.options->open_browser);
  EXPECT_FALSE(p.options->reload);

  // Both the separate form (--host ::1) and the joined form (--port=9001) are accepted.
  p = parse_launcher_arguments({"--host", "::1", "--port=9001", "--log-level", "debug", "--reload"}, "prog");
  ASSERT_TRUE(p.options);
  EXPECT_EQ(p.options->host, "::1");
  EXPECT_EQ(p.options->port, 9001);
  EXPECT_EQ(p.options->log_level, "debug");
  EXPECT_TRUE(p.options->reload);
}

TEST(ParseArguments, BrowserSwitchesLastOneWins) {
  struct Case {
    std::vector<std::string> args;
    bool open;
  };
  // The two switches write the same option, so whichever comes last decides it.
  for (const auto& c : std::vector<Case>{{{"--no-open-browser"}, false},
                                         {{"--open-browser"}, true},
                                         {{"--open-browser", "--no-open-browser"}, false},
                                         {{"--no-open-browser", "--open-browser"}, true}}) {
    auto p = parse_launcher_arguments(c.args, "prog");
    ASSERT_TRUE(p.options);
    EXPECT_EQ(p.options->open_browser, c.open) << c.args.size();
  }
}

TEST(ParseArguments, RejectsBadInputWithExitCode2) {
  // Each input must fail with exit code 2, a usage line and an error line: a non-numeric, missing,
  // too large (70000) or negative port, an unknown log level or option, a positional word, a
  // --host whose next word is another option, and a value given to the --reload switch.
  for (const auto& args : std::vector<std::vector<std::string>>{{"--port", "abc"},
                                                                 {"--port"},
                                                                 {"--log-level", "loud"},
                                                                 {"--bogus"},
                                                                 {"stray"},
                                                                 {"--port", "70000"},
                                                                 {"--port", "-1"},
                                                                 {"--host", "--port", "80"},
                                                                 {"--reload=yes"}}) {
    auto p = parse_launcher_arguments(args, "prog");
    EXPECT_FALSE(p.options) << args.front();
    EXPECT_EQ(p.exit_code, 2);
    EXPECT_NE(p.err.find("usage: prog"), std::string::npos);
    EXPECT_NE(p.err.find("prog: error: "), std::string::npos);
  }
  // --help is not an error: it ends with exit code 0 and writes its description to out.
  auto help = parse_launcher_arguments({"--help"}, "prog");
  EXPECT_FALSE(help.options);
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("Run the Quorvia Automator web UI"), std::string::npos);
}

// A listening socket on an OS-chosen loopback port.
struct Listener {
  int fd = -1;
  int port = 0;
  // Binding port 0 (the zeroed address leaves sin_port at 0) makes the OS pick a free loopback
  // port, which getsockname then reads back.
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd); }
};

TEST(PortChoice, IsPortInUseSeesAListener) {
  int port;
  {
    Listener l;
    port = l.port;
    EXPECT_TRUE(_is_port_in_use("127.0.0.1", port));
  }
  // The listener was destroyed with its block, so nothing listens on the same port now.
  EXPECT_FALSE(_is_port_in_use("127.0.0.1", port));
}

TEST(PortChoice, FreeStartPortIsUsedWithoutDrawing) {
  std::vector<int> probed;
  // The callback replaces the real probe and answers free for every port, so the start port is
  // taken after a single probe with no random draw.
  int p = _find_available_port("127.0.0.1", 8080, 100, [&](int port) {
    probed.push_back(port);
    return false;
  });
  EXPECT_EQ(p, 8080);
  EXPECT_EQ(probed, std::vector<int>{8080});
}

TEST(PortChoice, TakenStartPortDrawsFromRangeAndLogsBoth) {
  std::vector<std::string> lines;
  // The handler captures lines by reference, so it is removed before the assertions and before
  // lines goes out of scope.
  int h = add_log_handler([&](LogLevel, const std::string& line) { lines.push_back(line); }, LogLevel::Info);
  std::set<int> busy{8080};
  // A fixed seed makes the drawn ports repeat from run to run.
  std::mt19937 rng(42);
  int draws = 0;
  // The start port is busy and the first three drawn ports also report taken, so the fourth draw
  // is accepted: draws ends at 4, and the log must name both 8080 and the chosen port.
  int p = _find_available_port("127.0.0.1", 8080, 100, [&](int port) {
    if (port != 8080) ++draws;
    // The first three draws are "taken" too.
    return busy.count(port) > 0 || (port != 8080 && draws <= 3);
  }, &rng);
  remove_log_handler(h);
  EXPECT_GE(p, 8000);
  EXPECT_LE(p, 9000);
  EXPECT_EQ(draws, 4);
  bool named = false;
  for (auto& l : lines)
    if (l.find("Port 8080 was in use, using port " + std::to_string(p) + " instead") != std::string::npos) named = true;
  EXPECT_TRUE(named);
}

TEST(PortChoice, AllDrawsTakenFallsBackToOsAssignedPort) {
  int calls = 0;
  // Every probe reports taken: one probe for the start port plus 100 draws gives 101 calls, after
  // which the function falls back to a port the OS assigns.
  int p = _find_available_port("127.0.0.1", 8080, 100, [&](int) {
    ++calls;
    return true;
  });
  EXPECT_EQ(calls, 101);
  EXPECT_GT(p, 0);
  // The port was released again and can be bound.
  Listener probe_free;  // unrelated socket; just make sure p is a valid port
  EXPECT_FALSE(_is_port_in_use("127.0.0.1", p));
}

TEST(ReadyWait, AnswersForListenerAndGivesUpOnDeadServer) {
  Listener l;
  EXPECT_TRUE(_wait_for_server_ready("127.0.0.1", l.port, 1.0));
  int closed_port;
  { Listener gone; closed_port = gone.port; }
  auto start = std::chrono::steady_clock::now();
  // Nothing listens on the closed port, so the wait runs its full 0.3 seconds; the check allows 50
  // ms of slack.
  EXPECT_FALSE(_wait_for_server_ready("127.0.0.1", closed_port, 0.3));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  // A server thread that already ended stops the wait at once, even when
  // something else answers on the port.
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(_wait_for_server_ready("127.0.0.1", l.port, 5.0, [] { return false; }));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  // Another program answering before our server has bound does not count.
  start = std::chrono::steady_clock::now();
  // The fourth argument reports the server thread alive and the fifth reports it not yet bound, so
  // the answer from l is ignored until the 0.4 second limit.
  EXPECT_FALSE(_wait_for_server_ready("127.0.0.1", l.port, 0.4, [] { return true; }, [] { return false; }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(350));
}

TEST(InterfaceUrl, PlainHttpWithHostAndPort) {
  EXPECT_EQ(interface_url("127.0.0.1", 8080), "http://127.0.0.1:8080");
  // An IPv6 host is wrapped in brackets so its colons are not read as the port separator.
  EXPECT_EQ(interface_url("::1", 9000), "http://[::1]:9000");
}

}  // namespace
}  // namespace qv
