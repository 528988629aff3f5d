/*
 * Tests AutomatorState: its JSON snapshot, how a hub login is written to an owner-only token file
 * in the folder QUORVIA_HOME names, the single current run with its log pages and stop signal, the
 * duplicate flag, uploads and preferences. The fixture points QUORVIA_HOME at a fresh temporary
 * folder and unsets VANTOR_URL and SSL_ENABLED, so every test starts from default settings and
 * never writes into a real home. Each test builds its own AutomatorState once that environment is
 * in place.
 */
#include "app/session_state.h"

#include <gtest/gtest.h>

#include <thread>
#include <sys/stat.h>

#include <filesystem>

#include "core/errors.h"
#include "core/text.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace qv {
namespace {

using test::ScopedEnv;
using test::TempDir;

class SessionState : public ::testing::Test {
 protected:
  // Declared first so the folder exists before QUORVIA_HOME names it; members are destroyed in
  // reverse order, so the variables are restored before the folder is removed.
  TempDir home;
  ScopedEnv root{"QUORVIA_HOME", home.str()};
  // A nullopt value unsets the variable for the test, so the defaults apply.
  ScopedEnv url{"VANTOR_URL", std::nullopt};
  ScopedEnv ssl{"SSL_ENABLED", std::nullopt};
};

TEST_F(SessionState, InitialSnapshot) {
  AutomatorState s;
  Json snap = s.snapshot();
  EXPECT_EQ(snap.dump(),
            R"({"tokenPresent":false,"baseUrl":"https://localhost","useSsl":true,"skipVerify":true,)"
            R"("enableScheduling":true,"createTables":true,"run":null,"duplicate":null,"vantorOverview":null})");
  ScopedEnv hub("VANTOR_URL", "http://hub.local:1717");
  // A state built after VANTOR_URL is set reports that value as its base URL.
  AutomatorState t;
  EXPECT_EQ(t.snapshot()["baseUrl"], "http://hub.local:1717");
}

// Before any login the form is offered TLS as the configured hub needs it:
// SSL_ENABLED when set, else the scheme of VANTOR_URL, else on.
TEST_F(SessionState, InitialTlsFollowsTheConfiguredHub) {
  struct Case {
    std::optional<std::string> url, ssl_enabled;
    bool use_ssl;
  };
  for (const auto& c : std::vector<Case>{{std::nullopt, std::nullopt, true},
                                         {"http://127.0.0.1:4100", std::nullopt, false},
                                         {"HTTP://hub:1717", std::nullopt, false},
                                         {"https://hub:1717", std::nullopt, true},
                                         {"hub.local:1717", std::nullopt, true},
                                         {"http://127.0.0.1:4100", "true", true},
                                         {"https://hub", "false", false},
                                         {std::nullopt, "False", false}}) {
    // These shadow the fixture's variables for one pass only and restore them at the end of it, so
    // one case cannot leak into the next.
    ScopedEnv url("VANTOR_URL", c.url);
    ScopedEnv ssl("SSL_ENABLED", c.ssl_enabled);
    AutomatorState s;
    EXPECT_EQ(s.snapshot()["useSsl"], c.use_ssl) << c.url.value_or("-") << " " << c.ssl_enabled.value_or("-");
    // Skipping verification stays on whichever TLS choice is made.
    EXPECT_EQ(s.snapshot()["skipVerify"], true);
  }
}

TEST_F(SessionState, LoginWritesOwnerOnlyTokenFileAndLogoutRemovesIt) {
  AutomatorState s;
  // The two trailing arguments are the TLS and skip-verify flags; given flags are written after
  // the token and URL as True/False lines.
  s.set_auth(HubSession{nullptr, "tok-123"}, "http://hub:1717", true, false);
  fs::path file = home.path() / ".quorvia_mcp_token";
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(read_file(file.string()), "tok-123\nhttp://hub:1717\nSSL_ENABLED=True\nSSL_SKIP_VERIFY=False\n");
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Only the permission bits are kept by the 0777 mask, and they must be exactly owner read and
  // write.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(s.horlo_token(), "tok-123");  // no SDK token: the hub token
  EXPECT_TRUE(s.snapshot()["tokenPresent"]);

  s.set_auth(HubSession{nullptr, "tok-456"}, "http://hub2", std::nullopt, std::nullopt);
  // With both flags nullopt the file holds only the token and URL lines; the flag lines are left
  // out rather than written with defaults.
  EXPECT_EQ(read_file(file.string()), "tok-456\nhttp://hub2\n");
  // No temporary copies are left beside it.
  int count = 0;
  for (auto& e : fs::directory_iterator(home.path())) count += e.is_regular_file();
  EXPECT_EQ(count, 1);

  s.set_vantor_overview(Json{{"pipelines", 2}});
  // Logout drops the file, both tokens and the overview, but the snapshot below shows the last
  // base URL is kept.
  s.clear_auth();
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(s.token());
  EXPECT_FALSE(s.horlo_token());
  Json snap = s.snapshot();
  EXPECT_EQ(snap["baseUrl"], "http://hub2");
  EXPECT_TRUE(snap["vantorOverview"].is_null());
  s.clear_auth();  // a second logout is quiet
}

TEST_F(SessionState, SdkTokenSourceIsUsedWhenItYieldsOne) {
  AutomatorState s;
  // The source is set through a free function rather than on s, and it receives the base URL and
  // both TLS flags.
  set_sdk_token_source([](const std::string&, std::optional<bool>, std::optional<bool>) {
    return std::optional<std::string>("sdk-token");
  });
  s.set_auth(HubSession{nullptr, "hub-token"}, "http://hub", false, false);
  EXPECT_EQ(s.horlo_token(), "sdk-token");
  set_sdk_token_source([](const std::string&, std::optional<bool>, std::optional<bool>) -> std::optional<std::string> {
    throw std::runtime_error("sdk down");
  });
  // A source that throws does not fail the login; the hub token is used instead.
  s.set_auth(HubSession{nullptr, "hub-token"}, "http://hub", false, false);
  EXPECT_EQ(s.horlo_token(), "hub-token");
  // An empty function removes the source, so later tests do not inherit the throwing one.
  set_sdk_token_source({});
}

TEST_F(SessionState, RunLifecycle) {
  AutomatorState s;
  EXPECT_FALSE(s.current_run_snapshot());
  RunStatus first = s.start_run();
  // A run id is 32 characters long.
  EXPECT_EQ(first.run_id.size(), 32u);
  // Only one run may be in progress; a second start throws Error with the message checked below.
  EXPECT_THROW(s.start_run(), Error);
  try {
    s.start_run();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "A run is already in progress");
  }
  s.append_log(first.run_id, "one");
  s.append_log(first.run_id, "two");
  // Lines sent under an id other than the current run's are dropped.
  s.append_log("someone-else", "ignored");
  auto view = s.run_view(false);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->log_count, 2u);
  EXPECT_FALSE(view->logs);
  EXPECT_EQ(s.run_view(true)->logs, (std::vector<std::string>{"one", "two"}));
  // Passing a start index returns lines from that index even with the first argument false; an
  // index past the end gives an empty list, not an absent one.
  EXPECT_EQ(s.run_view(false, 1)->logs, (std::vector<std::string>{"two"}));
  EXPECT_EQ(s.run_view(false, 9)->logs, std::vector<std::string>{});
  s.finalize_run(first.run_id, "completed");
  EXPECT_EQ((*s.current_run_snapshot())["status"], "completed");

  // A finished run can be replaced; the late append and finalize for the old id are ignored, so
  // the new run stays running with no log and no error.
  RunStatus second = s.start_run();
  s.append_log(first.run_id, "late line of the old run");
  s.finalize_run(first.run_id, "failed", std::string("old"));
  Json snap = *s.current_run_snapshot();
  EXPECT_EQ(snap["id"], second.run_id);
  EXPECT_EQ(snap["status"], "running");
  EXPECT_EQ(snap["logCount"], 0);
  EXPECT_TRUE(snap["error"].is_null());
  // Only the current run's log is kept, so the old id finds none.
  EXPECT_FALSE(s.get_logs(first.run_id));
  s.finalize_run(second.run_id, "failed", std::string("boom"));
  // A line is still accepted after the current run is finalized, which makes logCount 1.
  s.append_log(second.run_id, "a line");
  Json full = s.snapshot()["run"];
  EXPECT_EQ(full["status"], "failed");
  EXPECT_EQ(full["error"], "boom");
  // The state answer never carries the log, only how long it is.
  EXPECT_TRUE(full["logs"].is_null());
  EXPECT_EQ(full["logCount"], 1);
}

TEST_F(SessionState, LogPagesStopAtTheirLineAndByteLimits) {
  AutomatorState s;
  RunStatus run = s.start_run();
  for (int i = 0; i < 10; ++i) s.append_log(run.run_id, std::string(100, static_cast<char>('a' + i)));
  s.append_log(run.run_id, std::string(5000, 'z'));  // line 10, larger than a page of bytes
  struct Case {
    size_t since;
    std::optional<size_t> lines, bytes;
    size_t start, first, count;
  };
  for (const auto& c : std::vector<Case>{
           {0, std::nullopt, std::nullopt, 0, 0, 11},  // no limits: the rest of the log
           {0, 4, std::nullopt, 0, 0, 4},
           {8, 4, std::nullopt, 8, 8, 3},
           {0, 100, 250, 0, 0, 2},  // 100 + 100 fit, a third would pass 250 bytes
           {3, 100, 99, 3, 3, 1},   // a page holds one line even when it is larger
           {10, 100, 10, 10, 10, 1},
           {11, 100, 10, 11, 0, 0},
           {40, 5, 10, 11, 0, 0},   // past the end: empty, starting at the end
       }) {
    LogSlice slice;
    slice.include = true;
    slice.since = c.since;
    slice.max_lines = c.lines;
    slice.max_bytes = c.bytes;
    auto view = s.run_view(slice);
    ASSERT_TRUE(view && view->logs);
    EXPECT_EQ(view->log_start, c.start) << c.since;
    EXPECT_EQ(view->log_count, 11u);
    ASSERT_EQ(view->logs->size(), c.count) << c.since << " " << c.lines.value_or(0) << " " << c.bytes.value_or(0);
    if (c.count) EXPECT_EQ(view->logs->front()[0], c.first == 10 ? 'z' : static_cast<char>('a' + c.first));
  }
  // Aggregate order is include, since, max_lines, max_bytes, so this asks for one line from index
  // 9.
  Json page = run_view_json(*s.run_view(LogSlice{true, 9, 1, std::nullopt}));
  EXPECT_EQ(page["logStart"], 9);
  EXPECT_EQ(page["logs"].size(), 1u);
  // A default LogSlice does not include the log, so logStart is null in the JSON.
  EXPECT_TRUE(run_view_json(*s.run_view(LogSlice{}))["logStart"].is_null());
}

TEST_F(SessionState, StopReachesTheRunningRunOnlyAndTheClockStopsAtTheEnd) {
  AutomatorState s;
  // Returns false when there is no run to stop.
  EXPECT_FALSE(s.request_run_stop());  // no run
  RunStatus run = s.start_run();
  EXPECT_FALSE(run.stop->requested);
  EXPECT_FALSE(s.run_view(LogSlice{})->stop_requested);
  EXPECT_TRUE(s.request_run_stop());
  EXPECT_TRUE(run.stop->requested);  // the run's own signal, shared with its task
  // Once stop is requested, the next stop point in the run's task throws RunStopped.
  EXPECT_THROW(stop_point(run.stop), RunStopped);
  Json shown = run_view_json(*s.run_view(LogSlice{}));
  EXPECT_EQ(shown["stopRequested"], true);
  EXPECT_EQ(shown["startedAt"].get<std::string>().size(), 20u);  // 2024-01-02T03:04:05Z
  EXPECT_EQ(shown["startedAt"].get<std::string>().back(), 'Z');

  s.finalize_run(run.run_id, "failed", std::string("Stopped by the operator"));
  // A finished run can no longer be stopped.
  EXPECT_FALSE(s.request_run_stop());  // finished
  const double at_end = s.run_view(LogSlice{})->elapsed_seconds;
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  // The elapsed time is fixed when the run is finalized, so 120 ms later it has not moved.
  EXPECT_EQ(s.run_view(LogSlice{})->elapsed_seconds, at_end);

  RunStatus next = s.start_run();
  EXPECT_FALSE(next.stop->requested);  // a new run starts unstopped
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  // The new run's clock counts from its own start: after 120 ms it reads at least 0.1 s.
  EXPECT_GE(s.run_view(LogSlice{})->elapsed_seconds, 0.1);
}

TEST_F(SessionState, DuplicateFlagsAndUploads) {
  AutomatorState s;
  // Cancelling with no duplicate in progress returns false and sets nothing.
  EXPECT_FALSE(s.request_duplicate_cancel());
  EXPECT_FALSE(s.is_duplicate_cancelled());
  s.begin_duplicate();
  // Only one duplicate may be in progress at a time.
  EXPECT_THROW(s.begin_duplicate(), Error);
  EXPECT_TRUE(s.request_duplicate_cancel());
  EXPECT_TRUE(s.is_duplicate_cancelled());
  s.end_duplicate();
  // Ending the duplicate also clears its cancel flag, and a new one may begin.
  EXPECT_FALSE(s.is_duplicate_cancelled());
  s.begin_duplicate();

  // The stored path is kept under a new 32-character id; the second argument is the shown name.
  std::string id = s.register_upload("/w/upload_1/t.yaml", "t.yaml");
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(s.get_upload_path(id), "/w/upload_1/t.yaml");
  EXPECT_FALSE(s.get_upload_path("unknown"));
  s.set_preferences(false, true);
  // Preferences dump with enableScheduling before createTables, in the order set_preferences takes
  // them.
  EXPECT_EQ(s.preferences().dump(), R"({"enableScheduling":false,"createTables":true})");
}

}  // namespace
}  // namespace qv
