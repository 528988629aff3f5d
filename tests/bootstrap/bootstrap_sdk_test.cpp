// quorvia-bootstrap in SDK mode against the sandbox hub, with the stand-in
// SDK library: the hub's URL and the token from the SDK (no login), an SDK
// that gives a token only on a retry or never, and an SDK that is switched
// on but not installed, which ends the run at once.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "bootstrap/bootstrap_harness.h"

using qv::Json;
using namespace qv::test;

namespace {

class BootstrapSdk : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { hub_ = new SandboxProcess(); }
  static void TearDownTestSuite() {
    delete hub_;
    hub_ = nullptr;
  }
  void SetUp() override { hub_->control("POST", "/__sandbox/reset"); }

  // Runs the example in SDK mode with `behaviour` as the SDK's configuration.
  BootstrapOutcome run_sdk(const Json& behaviour, EnvList extra = {}) {
    const std::string security = folder_.write_json("security-config.json", behaviour);
    EnvList env = {{"USE_SDK", "yes"}, {"QUORVIA_SDK_LIBRARY", QV_SDK_DOUBLE}, {"QUORVIA_SECURITY_CONFIG", security}};
    env.insert(env.end(), extra.begin(), extra.end());
    return run_bootstrap(folder_, hub_->base_url(), example_bootstrap_file("config.yaml"),
                         example_bootstrap_file("tables-list.yaml"), env);
  }

  static inline SandboxProcess* hub_ = nullptr;
  BootstrapFolder folder_;
};

TEST_F(BootstrapSdk, TokenAndHubUrlComeFromTheSdk) {
  const std::string token = hub_->login_token();
  hub_->clear_journal();
  const BootstrapOutcome r = run_sdk(
      {{"token", token}, {"vantorUrl", hub_->base_url()}, {"record", folder_.path("sdk.jsonl")}},
      {{"VANTOR_URL", ""}});
  ASSERT_EQ(r.exit_code, 0) << r.output();
  EXPECT_TRUE(r.said("Discovered Vantor URL via SDK: " + hub_->base_url()));
  EXPECT_TRUE(r.said("Using Quorvia SDK for authentication."));
  EXPECT_TRUE(r.said("Successfully obtained token from Quorvia SDK."));
  EXPECT_TRUE(folder_.marker("complete.lck"));
  EXPECT_EQ(folder_.saved_token(), token);
  const Json journal = hub_->journal();
  EXPECT_TRUE(requests(journal, "POST", "^/authentication/").empty());
  EXPECT_FALSE(pipeline_named(sandbox_state(*hub_), "CRM to Warehouse (bootstrapped)").is_null());
  // Asked before the hub's URL was known, the SDK was created for the
  // container default, once.
  std::ifstream in(folder_.path("sdk.jsonl"));
  std::string line, extra;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(Json::parse(line)["host"], "vantor");
  EXPECT_EQ(Json::parse(line)["port"], 1717);
  EXPECT_FALSE(std::getline(in, extra));
}

TEST_F(BootstrapSdk, TokenOnARetry) {
  const BootstrapOutcome r = run_sdk({{"token", hub_->login_token()}, {"tokenAfterCalls", 2}});
  ASSERT_EQ(r.exit_code, 0) << r.output();
  EXPECT_TRUE(r.said("Retrying SDK authentication (attempt 1/3)..."));
  EXPECT_TRUE(r.said("Successfully obtained token from SDK on retry 2"));
  EXPECT_FALSE(r.said("attempt 3/3"));
}

TEST_F(BootstrapSdk, NoTokenAfterEveryRetry) {
  const BootstrapOutcome r = run_sdk(Json::object(), {{"SDK_AUTH_ATTEMPTS", "2"}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.said("Retrying SDK authentication (attempt 2/2)..."));
  EXPECT_TRUE(r.said("All SDK authentication retries exhausted."));
  EXPECT_TRUE(r.said("SDK authentication failed: Failed to authenticate via SDK after retries")) << r.output();
  EXPECT_TRUE(folder_.marker("failure.lck"));
  EXPECT_TRUE(requests(hub_->journal(), "POST", "^/pipelines$").empty());
}

TEST_F(BootstrapSdk, SwitchedOnButNotInstalledEndsAtOnce) {
  const std::string library = folder_.path("libquorvia_sdk.so");
  const auto started = std::chrono::steady_clock::now();
  // The default retries (30, two seconds apart) would take a minute.
  const BootstrapOutcome r = run_sdk(Json::object(), {{"QUORVIA_SDK_LIBRARY", library},
                                                      {"SDK_AUTH_ATTEMPTS", "30"},
                                                      {"SDK_AUTH_PAUSE", "2"}});
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_LT(seconds, 20);
  EXPECT_TRUE(r.said("quorvia_sdk module not found. Make sure it's installed as a submodule."));
  EXPECT_TRUE(r.said("SDK authentication failed: Quorvia SDK is not initialized: its library could not be loaded (" +
                     library))
      << r.output();
  EXPECT_FALSE(r.said("Retrying SDK authentication"));
  EXPECT_TRUE(folder_.marker("failure.lck"));
}

}  // namespace
