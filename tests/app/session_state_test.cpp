#include "app/session_state.h"

#include <gtest/gtest.h>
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
  TempDir home;
  ScopedEnv root{"QUORVIA_HOME", home.str()};
  ScopedEnv url{"VANTOR_URL", std::nullopt};
};

TEST_F(SessionState, InitialSnapshot) {
  AutomatorState s;
  Json snap = s.snapshot();
  EXPECT_EQ(snap.dump(),
            R"({"tokenPresent":false,"baseUrl":"https://localhost","useSsl":true,"skipVerify":true,)"
            R"("enableScheduling":true,"createTables":true,"run":null,"duplicate":null,"vantorOverview":null})");
  ScopedEnv hub("VANTOR_URL", "http://hub.local:1717");
  AutomatorState t;
  EXPECT_EQ(t.snapshot()["baseUrl"], "http://hub.local:1717");
}

TEST_F(SessionState, LoginWritesOwnerOnlyTokenFileAndLogoutRemovesIt) {
  AutomatorState s;
  s.set_auth(HubSession{nullptr, "tok-123"}, "http://hub:1717", true, false);
  fs::path file = home.path() / ".quorvia_mcp_token";
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(read_file(file.string()), "tok-123\nhttp://hub:1717\nSSL_ENABLED=True\nSSL_SKIP_VERIFY=False\n");
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(s.horlo_token(), "tok-123");  // no SDK token: the hub token
  EXPECT_TRUE(s.snapshot()["tokenPresent"]);

  s.set_auth(HubSession{nullptr, "tok-456"}, "http://hub2", std::nullopt, std::nullopt);
  EXPECT_EQ(read_file(file.string()), "tok-456\nhttp://hub2\n");
  // No temporary copies are left beside it.
  int count = 0;
  for (auto& e : fs::directory_iterator(home.path())) count += e.is_regular_file();
  EXPECT_EQ(count, 1);

  s.set_vantor_overview(Json{{"pipelines", 2}});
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
  set_sdk_token_source([](const std::string&, std::optional<bool>, std::optional<bool>) {
    return std::optional<std::string>("sdk-token");
  });
  s.set_auth(HubSession{nullptr, "hub-token"}, "http://hub", false, false);
  EXPECT_EQ(s.horlo_token(), "sdk-token");
  set_sdk_token_source([](const std::string&, std::optional<bool>, std::optional<bool>) -> std::optional<std::string> {
    throw std::runtime_error("sdk down");
  });
  s.set_auth(HubSession{nullptr, "hub-token"}, "http://hub", false, false);
  EXPECT_EQ(s.horlo_token(), "hub-token");
  set_sdk_token_source({});
}

TEST_F(SessionState, RunLifecycle) {
  AutomatorState s;
  EXPECT_FALSE(s.current_run_snapshot());
  RunStatus first = s.start_run();
  EXPECT_EQ(first.run_id.size(), 32u);
  EXPECT_THROW(s.start_run(), Error);
  try {
    s.start_run();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "A run is already in progress");
  }
  s.append_log(first.run_id, "one");
  s.append_log(first.run_id, "two");
  s.append_log("someone-else", "ignored");
  auto view = s.run_view(false);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->log_count, 2u);
  EXPECT_FALSE(view->logs);
  EXPECT_EQ(s.run_view(true)->logs, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(s.run_view(false, 1)->logs, (std::vector<std::string>{"two"}));
  EXPECT_EQ(s.run_view(false, 9)->logs, std::vector<std::string>{});
  s.finalize_run(first.run_id, "completed");
  EXPECT_EQ((*s.current_run_snapshot())["status"], "completed");

  RunStatus second = s.start_run();
  s.append_log(first.run_id, "late line of the old run");
  s.finalize_run(first.run_id, "failed", std::string("old"));
  Json snap = *s.current_run_snapshot();
  EXPECT_EQ(snap["id"], second.run_id);
  EXPECT_EQ(snap["status"], "running");
  EXPECT_EQ(snap["logCount"], 0);
  EXPECT_TRUE(snap["error"].is_null());
  EXPECT_FALSE(s.get_logs(first.run_id));
  s.finalize_run(second.run_id, "failed", std::string("boom"));
  Json full = s.snapshot()["run"];
  EXPECT_EQ(full["status"], "failed");
  EXPECT_EQ(full["error"], "boom");
  EXPECT_EQ(full["logs"], Json::array());
}

TEST_F(SessionState, DuplicateFlagsAndUploads) {
  AutomatorState s;
  EXPECT_FALSE(s.request_duplicate_cancel());
  EXPECT_FALSE(s.is_duplicate_cancelled());
  s.begin_duplicate();
  EXPECT_THROW(s.begin_duplicate(), Error);
  EXPECT_TRUE(s.request_duplicate_cancel());
  EXPECT_TRUE(s.is_duplicate_cancelled());
  s.end_duplicate();
  EXPECT_FALSE(s.is_duplicate_cancelled());
  s.begin_duplicate();

  std::string id = s.register_upload("/w/upload_1/t.yaml", "t.yaml");
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(s.get_upload_path(id), "/w/upload_1/t.yaml");
  EXPECT_FALSE(s.get_upload_path("unknown"));
  s.set_preferences(false, true);
  EXPECT_EQ(s.preferences().dump(), R"({"enableScheduling":false,"createTables":true})");
}

}  // namespace
}  // namespace qv
