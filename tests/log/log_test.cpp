// The process logger: level from LOG_LEVEL, marker lines, log folders, run
// markers, per-thread capture and the collector inside containers.
//
// Behaviour fixed once per process (LOG_LEVEL, exit_on_fail, the collector) is
// checked in a child: this test program run again with QV_LOG_CHILD naming
// what to do, before GoogleTest starts.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include "core/json.h"
#include "core/text.h"
#include "log/log.h"
#include "support/process.h"

namespace fs = std::filesystem;
using qv::test::run_command;

namespace {

// Child actions, run before main() when QV_LOG_CHILD is set.
const bool g_child_ran = [] {
  // Runs during static initialisation, before main and GoogleTest; without QV_LOG_CHILD it does
  // nothing and the tests run as usual.
  const char* what = std::getenv("QV_LOG_CHILD");
  if (!what) return false;
  std::string action = what;
  if (action == "level") {
    // Sets up the logger first, so LEVEL= reports the level taken from the environment.
    qv::get_logger();
    std::cout << "LEVEL=" << qv::level_name(qv::log_level()) << std::endl;
    qv::log_debug("debug line");
    qv::log_warning("warning line");
    // log_failure writes its ERROR marker inside the message at error level, which the parent sees
    // as " - ERROR - ERROR - it broke".
    qv::log_failure("it broke");
    // _Exit ends the child at once, skipping static destructors, so GoogleTest never runs in it.
    std::_Exit(0);
  }
  if (action == "exit_on_fail") {
    // The parent expects this to end the process with code 1 and leave failure.lck but not
    // complete.lck under HOME.
    qv::exit_on_fail();
  }
  if (action == "collector") {
    // QV_COLLECTOR_TAG tells the offline and online runs' records apart.
    qv::log_info(std::string("hello collector ") + std::getenv("QV_COLLECTOR_TAG"));
    // Gives the collector 300 ms to ship or spool the record before _Exit skips all cleanup.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::_Exit(0);
  }
  return false;
}();

// The running program's path, read from /proc, so each child is this same test binary.
std::string self_exe() { return fs::read_symlink("/proc/self/exe").string(); }

fs::path fresh_dir(const std::string& name) {
  // A random eight-hex suffix keeps folders of different runs and tests apart.
  fs::path p = fs::temp_directory_path() / ("qv_log_test_" + name + "_" + qv::uuid4_hex().substr(0, 8));
  fs::create_directories(p);
  return p;
}

// Collects the formatted lines and levels written while alive.
struct LineRecorder {
  // Each entry is a level and the fully formatted line; the mutex guards it because log handlers
  // may be called from any thread that logs.
  std::vector<std::pair<qv::LogLevel, std::string>> lines;
  std::mutex mu;
  int id;
  LineRecorder() {
    // The handler captures this, so the recorder must stay where it was made; the destructor
    // removes the handler by its id before the recorder goes away.
    id = qv::add_log_handler([this](qv::LogLevel l, const std::string& line) {
      std::lock_guard<std::mutex> lock(mu);
      lines.emplace_back(l, line);
    });
  }
  ~LineRecorder() { qv::remove_log_handler(id); }
};

}  // namespace

TEST(LogLevel, FromEnvironment) {
  struct Case {
    std::optional<std::string> value;
    std::string level;
    bool fallback_line;
    bool debug_shown;
  };
  // Names match case-insensitively and take the aliases warn and fatal; an unset value gives
  // DEBUG, while an unknown or empty one gives INFO plus a fallback line. Debug lines show only at
  // DEBUG.
  std::vector<Case> cases = {
      {std::nullopt, "DEBUG", false, true}, {"warning", "WARNING", false, false},
      {"Error", "ERROR", false, false},     {"warn", "WARNING", false, false},
      {"fatal", "CRITICAL", false, false},  {"info", "INFO", false, false},
      {"verbose", "INFO", true, false},     {"", "INFO", true, false},
  };
  for (auto& c : cases) {
    qv::test::EnvList env = {{"QV_LOG_CHILD", "level"}};
    // An unset case adds nothing to the list here; removing an inherited value is done by env -u
    // below.
    if (c.value) env.emplace_back("LOG_LEVEL", *c.value);
    // An unset LOG_LEVEL: the child must not inherit one from this process.
    std::vector<std::string> argv = {"/usr/bin/env"};
    if (!c.value) argv.push_back("-u"), argv.push_back("LOG_LEVEL");
    argv.push_back(self_exe());
    auto r = run_command(argv, "", env);
    SCOPED_TRACE(c.value.value_or("<unset>"));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("LEVEL=" + c.level + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Invalid log level specified, falling back to INFO\n") != std::string::npos,
              c.fallback_line)
        << r.out;
    EXPECT_EQ(r.out.find(" - DEBUG - debug line") != std::string::npos, c.debug_shown) << r.out;
    // Warning lines are hidden only at ERROR and CRITICAL.
    if (c.level != "ERROR" && c.level != "CRITICAL") {
      EXPECT_NE(r.out.find(" - WARNING - warning line"), std::string::npos) << r.out;
    }
    // Standard output is not a terminal here: the colour sequences are stripped.
    if (c.level != "CRITICAL") {
      // The failure marker's colour escapes are gone, leaving its plain ERROR tag after the level;
      // only CRITICAL hides an error-level line.
      EXPECT_NE(r.out.find(" - ERROR - ERROR - it broke\n"), std::string::npos) << r.out;
    }
    // No escape byte of any kind may reach a non-terminal output.
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  }
}

TEST(LogLines, MarkerLinesCarryTheirTagsBetweenEscapes) {
  qv::get_logger();  // set-up lines are not part of this test
  struct Case {
    void (*fn)(std::string_view);
    qv::LogLevel level;
    std::string message;
  };
  // Each marker wraps its tag in a background colour and the 49 reset, at its own level. The
  // capture receives only the message, while the handler receives the whole timestamped line.
  std::vector<Case> cases = {
      {qv::log_success, qv::LogLevel::Info, "\x1b[42mPASS\x1b[49m - all good"},
      {qv::log_failure, qv::LogLevel::Error, "\x1b[43mERROR\x1b[49m - all good"},
      {qv::log_fatal, qv::LogLevel::Critical, "\x1b[41mFATAL\x1b[49m - all good"},
  };
  for (auto& c : cases) {
    std::vector<std::string> records;
    LineRecorder rec;
    {
      // The capture is set to Debug, so every marker level reaches it.
      qv::OutputCapture capture([&](const std::string& m) { records.push_back(m); }, qv::LogLevel::Debug);
      c.fn("all good");
    }
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], c.message);
    ASSERT_EQ(rec.lines.size(), 1u);
    EXPECT_EQ(rec.lines[0].first, c.level);
    // "YYYY-MM-DD HH:MM:SS,mmm - LEVEL - message"
    const std::string& line = rec.lines[0].second;
    // Characters 0 to 18 hold the date and time and 19 is the comma; 20 to 22 hold the
    // milliseconds, so the level part starts at offset 23.
    EXPECT_EQ(line.substr(19, 1), ",");
    EXPECT_EQ(line.substr(23), std::string(" - ") + qv::level_name(c.level) + " - " + c.message);
  }
}

// The order of choice is an explicit folder argument, then LOG_DIR, then /logs when it exists,
// else HOME's Library/Logs/QuorviaAutomator. Missing nested folders are created.
TEST(LogFiles, FolderChoice) {
  fs::path home = fresh_dir("home");
  fs::path env_dir = fresh_dir("env") / "nested";
  fs::path arg_dir = fresh_dir("arg") / "a" / "b";
  auto old_home = qv::get_env("HOME");
  auto old_dir = qv::get_env("LOG_DIR");
  qv::set_env("HOME", home.string());

  qv::set_env("LOG_DIR", env_dir.string());
  std::string from_env = qv::create_log_file();
  // The argument is taken even though LOG_DIR is still set here.
  std::string from_arg = qv::create_log_file(arg_dir.string());
  qv::unset_env("LOG_DIR");
  std::string from_home = qv::create_log_file();

  if (old_home) qv::set_env("HOME", *old_home);
  if (old_dir) qv::set_env("LOG_DIR", *old_dir);

  EXPECT_EQ(fs::path(from_env).parent_path(), env_dir);
  EXPECT_EQ(fs::path(from_arg).parent_path(), arg_dir);
  fs::path expected_home = fs::exists("/logs") ? fs::path("/logs") : home / "Library/Logs/QuorviaAutomator";
  EXPECT_EQ(fs::path(from_home).parent_path(), expected_home);
  for (auto& p : {from_env, from_arg, from_home}) {
    EXPECT_TRUE(fs::is_directory(fs::path(p).parent_path()));
    EXPECT_FALSE(fs::exists(p)) << "the folder is made, the file is not";
    std::string name = fs::path(p).filename().string();
    // The name log_YYYYMMDD_HHMMSS.log is 23 characters; index 12 is the underscore after the
    // 4-character prefix and 8 date digits.
    EXPECT_EQ(name.size(), std::string("log_YYYYMMDD_HHMMSS.log").size()) << name;
    EXPECT_EQ(name.substr(0, 4), "log_");
    EXPECT_EQ(name.substr(12, 1), "_");
    EXPECT_EQ(name.substr(name.size() - 4), ".log");
  }
}

TEST(RunMarkers, ExitOnFailLeavesAnOpenFailureMarker) {
  fs::path home = fresh_dir("markers");
  // The child's HOME is a fresh folder, so any marker found was made by this run.
  auto r = run_command({self_exe()}, "", {{"QV_LOG_CHILD", "exit_on_fail"}, {"HOME", home.string()}});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  fs::path marker = home / "Library/Logs/QuorviaAutomator/locks/failure.lck";
  ASSERT_TRUE(fs::exists(marker));
  EXPECT_EQ(fs::file_size(marker), 0u);
  struct stat st{};
  ASSERT_EQ(::stat(marker.c_str(), &st), 0);
  // The marker's permission bits are exactly 0666, read and write for everyone.
  EXPECT_EQ(st.st_mode & 0777, 0666u);
  EXPECT_FALSE(fs::exists(home / "Library/Logs/QuorviaAutomator/locks/complete.lck"));
}

TEST(RunMarkers, CompleteMarkerIsTouchedAgain) {
  fs::path home = fresh_dir("complete");
  auto old_home = qv::get_env("HOME");
  qv::set_env("HOME", home.string());
  qv::lockfile_complete();
  // create_lockfile_dir returns the locks folder under HOME.
  fs::path marker = fs::path(qv::create_lockfile_dir()) / "complete.lck";
  auto first = fs::last_write_time(marker);
  // The marker is back-dated by an hour; being renewed, the second time must be later than one
  // minute before the first, which the back-dated time (sixty minutes before) fails.
  fs::last_write_time(marker, first - std::chrono::hours(1));
  qv::lockfile_complete();
  auto second = fs::last_write_time(marker);
  if (old_home) qv::set_env("HOME", *old_home);

  EXPECT_EQ(marker, home / "Library/Logs/QuorviaAutomator/locks/complete.lck");
  EXPECT_GT(second, first - std::chrono::minutes(1)) << "a later run renews the time";
  struct stat st{};
  ASSERT_EQ(::stat(marker.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
}

TEST(LogFiles, FirstNamedFileIsAttachedLaterOnesAreNot) {
  fs::path dir = fresh_dir("attach");
  std::string first = (dir / "first.log").string();
  std::string second = (dir / "second.log").string();
  // Only the first path given to get_logger gets a file; the second call neither attaches nor
  // creates its file.
  qv::get_logger(first);
  qv::get_logger(second);
  qv::log_info("goes to the first file");
  ASSERT_TRUE(fs::exists(first));
  EXPECT_NE(qv::read_file(first).find(" - INFO - goes to the first file\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(second));
  struct stat st{};
  ASSERT_EQ(::stat(first.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "log lines carry hub answers: the file is the owner's alone";
}

TEST(LogLines, RequestTextIsEscapedIntoOneSafeLine) {
  struct Case {
    std::string raw;
    std::string logged;
  };
  // Bytes below 0x20, DEL, backslashes, U+009B encoded as C2 9B, stray high bytes and cut-off
  // sequences become escapes. Valid multi-byte UTF-8 passes unchanged, and an escaped newline
  // cannot start a forged log line.
  const std::vector<Case> cases = {
      {"/api/state", "/api/state"},
      {"/api/x\n2024-01-01 00:00:00,000 - INFO - forged", "/api/x\\n2024-01-01 00:00:00,000 - INFO - forged"},
      {"/api/\x1b[2J\x1b]0;title\x07", "/api/\\x1b[2J\\x1b]0;title\\x07"},
      {"/a\rb\tc", "/a\\rb\\tc"},
      {std::string("/nul\0byte", 9), "/nul\\x00byte"},
      {"/del\x7f", "/del\\x7f"},
      {"/back\\slash", "/back\\\\slash"},
      {"/Z\xc3\xbcrich/\xe2\x82\xac/\xf0\x9f\x98\x80", "/Z\xc3\xbcrich/\xe2\x82\xac/\xf0\x9f\x98\x80"},
      {"/c1\xc2\x9b" "31m", "/c1\\xc2\\x9b31m"},  // U+009B, the one-character CSI
      {"/raw\x9b" "31m", "/raw\\x9b31m"},
      {"/cut\xe2\x82", "/cut\\xe2\\x82"},
  };
  for (const auto& c : cases) {
    std::string escaped = qv::escape_control_characters(c.raw);
    EXPECT_EQ(escaped, c.logged) << c.logged;
    // Every byte left is at least 0x20 and not DEL; bytes of 0x80 and above remain allowed for
    // valid UTF-8.
    for (unsigned char ch : escaped) EXPECT_TRUE(ch >= 0x20 && ch != 0x7f) << c.logged;
  }
}

TEST(OutputCapture, TwoThreadsKeepTheirOwnOutput) {
  struct Seen {
    std::vector<std::string> records, printed;
  };
  // Each thread has its own capture at Info, so its debug lines are not recorded and neither
  // thread sees the other's output.
  auto work = [](const std::string& who, Seen& seen) {
    qv::OutputCapture capture([&](const std::string& m) { seen.records.push_back(m); }, qv::LogLevel::Info);
    for (int i = 0; i < 200; ++i) {
      qv::log_info(who + " record " + std::to_string(i));
      qv::log_debug(who + " debug " + std::to_string(i));
      // print_line splits on the newline into two printed lines, so 200 calls give 400 lines.
      qv::print_line(who + " printed " + std::to_string(i) + "\nsecond line");
    }
    seen.printed = capture.printed_lines();
  };
  Seen a, b;
  std::thread ta(work, "alpha", std::ref(a));
  std::thread tb(work, "beta", std::ref(b));
  ta.join();
  tb.join();
  for (auto [who, seen] : {std::pair<std::string, Seen*>{"alpha", &a}, {"beta", &b}}) {
    ASSERT_EQ(seen->records.size(), 200u) << who << ": info records only";
    ASSERT_EQ(seen->printed.size(), 400u) << who;
    for (int i = 0; i < 200; ++i) {
      EXPECT_EQ(seen->records[i], who + " record " + std::to_string(i));
      EXPECT_EQ(seen->printed[2 * i], who + " printed " + std::to_string(i));
      EXPECT_EQ(seen->printed[2 * i + 1], "second line");
    }
  }
  // Nothing is captured once the capture is gone.
  std::vector<std::string> after;
  {
    qv::OutputCapture capture([&](const std::string& m) { after.push_back(m); });
    // detach stops the capture while the object still exists, so the info line below reaches no
    // callback.
    capture.detach();
    qv::log_info("not captured");
  }
  EXPECT_TRUE(after.empty());
}

TEST(Collector, SpoolsWhileUnreachableThenShipsWithContextFields) {
  if (!fs::exists("/.dockerenv")) GTEST_SKIP() << "the collector is used inside containers only";
  const std::string spool = "/tmp/logstash_events.db";
  std::filesystem::remove(spool);
  // First run: nothing listens on the port, so the records wait in the spool.
  int closed = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in closed_addr{};
  closed_addr.sin_family = AF_INET;
  closed_addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(closed, reinterpret_cast<sockaddr*>(&closed_addr), sizeof closed_addr);
  socklen_t closed_len = sizeof closed_addr;
  ::getsockname(closed, reinterpret_cast<sockaddr*>(&closed_addr), &closed_len);
  ::close(closed);
  auto offline = run_command({self_exe()}, "",
                             {{"QV_LOG_CHILD", "collector"},
                              {"QV_COLLECTOR_TAG", "offline"},
                              {"LOGSTASH_HOST", "127.0.0.1"},
                              {"LOGSTASH_PORT", std::to_string(ntohs(closed_addr.sin_port))}},
                             "", std::chrono::seconds(20));
  // An unreachable collector does not fail the child; the record is kept in the spool file
  // instead.
  ASSERT_EQ(offline.exit_code, 0) << offline.err;
  ASSERT_TRUE(fs::exists(spool));
  EXPECT_NE(qv::read_file(spool).find("hello collector offline"), std::string::npos);

  // Second run: the collector is there; the spooled records go out first.
  int server = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(server, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len);
  ::listen(server, 4);
  int port = ntohs(addr.sin_port);

  std::string received;
  // Reads until the online record arrives, the peer closes or the ten-second receive timeout
  // passes.
  std::thread reader([&] {
    timeval tv{10, 0};
    int c = ::accept(server, nullptr, nullptr);
    if (c < 0) return;
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[4096];
    while (received.find("hello collector online") == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      received.append(buf, static_cast<size_t>(n));
    }
    ::close(c);
  });
  auto r = run_command({self_exe()}, "",
                       {{"QV_LOG_CHILD", "collector"},
                        {"QV_COLLECTOR_TAG", "online"},
                        {"LOGSTASH_HOST", "127.0.0.1"},
                        {"LOGSTASH_PORT", std::to_string(port)},
                        {"TEST_NAME", "collector-test"}},
                       "", std::chrono::seconds(20));
  ::shutdown(server, SHUT_RDWR);
  reader.join();
  ::close(server);
  EXPECT_NE(r.out.find("Logstash logging enabled (Docker container detected)"), std::string::npos) << r.out;
  std::vector<qv::Json> events;
  // The collector sends one JSON event per line.
  for (auto& line : qv::split(received, '\n'))
    if (!line.empty()) events.push_back(qv::Json::parse(line));
  ASSERT_GE(events.size(), 4u) << received;
  EXPECT_EQ(events.front()["message"], "Testing Logstash connection");
  std::vector<std::string> order;
  for (auto& ev : events) order.push_back(ev["message"].get<std::string>());
  // Gives a message's index, or order.size() when it is absent, which the checks below use to
  // prove the spooled record arrived.
  auto at = [&](const std::string& m) { return std::find(order.begin(), order.end(), m) - order.begin(); };
  EXPECT_LT(at("hello collector offline"), at("hello collector online")) << received;
  EXPECT_LT(at("hello collector offline"), static_cast<long>(order.size())) << "the spooled record arrives";
  // The spool file is deleted once its records have been shipped.
  EXPECT_FALSE(fs::exists(spool)) << "nothing is left waiting";
  bool found = false;
  for (auto& ev : events) {
    if (ev["message"] != "hello collector online") continue;
    found = true;
    EXPECT_EQ(ev["level"], "INFO");
    auto& extra = ev["extra_fields"];
    EXPECT_EQ(extra["appname"], "quorvia-bootstrapper");
    EXPECT_EQ(extra["environment"], "INTEGRATION_TEST");
    EXPECT_EQ(extra["user"]["name"], "Tarnwick");
    EXPECT_EQ(extra["test_name"], "collector-test");
    EXPECT_EQ(extra["job_id"], "not_set");
  }
  EXPECT_TRUE(found) << received;
}

TEST(Collector, WithoutAnAddressNothingIsShipped) {
  // Removes LOGSTASH_HOST from the child and logs at DEBUG, where the reason logging is disabled
  // is written; the reason depends on whether a container is detected.
  auto r = run_command({"/usr/bin/env", "-u", "LOGSTASH_HOST", self_exe()}, "",
                       {{"QV_LOG_CHILD", "level"}, {"LOG_LEVEL", "DEBUG"}});
  ASSERT_EQ(r.exit_code, 0);
  std::string expected = fs::exists("/.dockerenv")
                             ? "Logstash logging disabled (LOGSTASH_HOST not set)"
                             : "Logstash logging disabled (not running in Docker container)";
  EXPECT_NE(r.out.find(" - DEBUG - " + expected), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Logstash logging enabled"), std::string::npos);
}

// Output deferred on a helper thread reaches nobody until it is replayed; the
// replay goes through the replaying thread's capture, records and printed
// lines in their order, with the levels they were made at.
TEST(DeferredLog, KeptOnTheHelperThreadAndReplayedWhereUsed) {
  std::vector<std::string> records;
  qv::DeferredLog kept;
  qv::log_debug("logger set up");  // the logger's own first lines are not the helper's
  // The capture keeps only warnings and above, so the helper's information line is dropped when
  // the entries are replayed.
  qv::OutputCapture capture([&](const std::string& m) { records.push_back(m); }, qv::LogLevel::Warning);
  std::thread helper([&kept] {
    // While defer lives, this thread's records and printed lines are stored in kept and delivered
    // to no one.
    qv::DeferLogging defer(kept);
    qv::log_warning("first warning");
    qv::log_info("an information");
    qv::print_line("printed between\nin two lines");
    qv::log_error("then an error");
  });
  helper.join();
  EXPECT_TRUE(records.empty());
  EXPECT_TRUE(capture.printed_lines().empty());
  // Four entries: the multi-line print_line is one entry, with its two lines split only at replay.
  ASSERT_EQ(kept.entries.size(), 4u);
  // Replaying on this thread sends each entry through this thread's capture at its original level.
  kept.replay();
  EXPECT_EQ(records, (std::vector<std::string>{"first warning", "then an error"}));
  EXPECT_EQ(capture.printed_lines(), (std::vector<std::string>{"printed between", "in two lines"}));
  // Once the deferral is gone, the thread logs as before.
  std::thread after([] {
    qv::DeferredLog unused;
    { qv::DeferLogging defer(unused); }
    qv::print_line("not kept");
    EXPECT_TRUE(unused.entries.empty());
  });
  after.join();
}
