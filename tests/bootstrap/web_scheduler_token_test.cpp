// The web application's scheduler token at login: from the product SDK when
// USE_SDK switches it on (the stand-in SDK library), else the hub token, also
// when the SDK is switched on but not installed.
#include <gtest/gtest.h>

#include "bootstrap/bootstrap_harness.h"
#include "integration/automator_process.h"

using qv::Json;
using namespace qv::test;

namespace {

// The authorization header of the first matching request, or "" when there is no match or no
// header.
std::string authorization_of(const Json& journal, const std::string& method, const std::string& path_regex) {
  const auto found = requests(journal, method, path_regex);
  if (found.empty() || !found.front()["headers"].contains("authorization")) return "";
  return found.front()["headers"]["authorization"].get<std::string>();
}

TEST(WebSchedulerToken, FromTheSdkWhenSwitchedOnElseTheHubToken) {
  SandboxProcess hub;
  // Taken from a separate hub login; the check below that the hub requests never carry it shows
  // that it differs from the app's own hub token.
  const std::string sdk_token = hub.login_token();
  BootstrapFolder folder;
  const std::string security = folder.write_json("security.json", Json{{"token", sdk_token}});
  struct Case {
    const char* name;
    EnvList env;
    bool sdk_token_used;
  };
  // Not installed: the library path lies in the folder, where no file is written, so the app falls
  // back to the hub token.
  const Case cases[] = {
      {"switched off", {{"USE_SDK", "false"}}, false},
      {"switched on",
       {{"USE_SDK", "yes"}, {"QUORVIA_SDK_LIBRARY", QV_SDK_DOUBLE}, {"QUORVIA_SECURITY_CONFIG", security}},
       true},
      {"switched on, not installed",
       {{"USE_SDK", "yes"}, {"QUORVIA_SDK_LIBRARY", folder.path("libquorvia_sdk.so")},
        {"QUORVIA_SECURITY_CONFIG", security}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts a new app process with only that case's environment.
    AutomatorProcess app(c.env);
    ASSERT_EQ(app.login(hub.base_url(), SandboxProcess::kDemoUser, SandboxProcess::kDemoPassword).status, 200);
    // Cleared after login so that only the requests made by the overview page are inspected.
    hub.clear_journal();
    ASSERT_EQ(app.get("/api/vantor/overview").status, 200);
    const Json journal = hub.journal();
    const std::string hub_auth = authorization_of(journal, "GET", "^/pipelines$");
    const std::string scheduler_auth = authorization_of(journal, "GET", "^/horlo/api/jobs");
    ASSERT_FALSE(hub_auth.empty());
    ASSERT_FALSE(scheduler_auth.empty()) << journal.dump();
    EXPECT_NE(hub_auth, "Bearer " + sdk_token);
    // When the SDK token is not used, the scheduler gets exactly the header the hub requests
    // carry.
    EXPECT_EQ(scheduler_auth, c.sdk_token_used ? "Bearer " + sdk_token : hub_auth);
  }
}

}  // namespace
