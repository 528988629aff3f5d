// Which hub the console talks to after logins: a refused login to another hub
// leaves the working session in place, and a run keeps the hub it started
// with whatever logins happen while it works. Two sandbox hub processes and
// the Automator process.
#include <gtest/gtest.h>

#include <thread>

#include "automator_process.h"
#include "support/sandbox_process.h"
#include "support/test_data.h"

namespace qv::test {
namespace {

using qv::test::kCrm;

const char* kBench = "7f3c1a20-bench-0009";

// Requests other than logins that a hub received.
std::vector<Json> calls_besides_login(SandboxProcess& hub) {
  std::vector<Json> out;
  for (const auto& e : hub.journal())
    if (e.value("path", "") != "/authentication/login") out.push_back(e);
  return out;
}

TEST(HubSessions, RefusedLoginLeavesTheWorkingHubInPlace) {
  SandboxProcess a, b;
  AutomatorProcess app;
  ASSERT_EQ(app.login(a.base_url(), SandboxProcess::kDemoUser, SandboxProcess::kDemoPassword).status, 200);
  a.clear_journal();
  auto refused = app.login(b.base_url(), SandboxProcess::kDemoUser, "wrong-password-1");
  EXPECT_EQ(refused.status, 401);
  b.clear_journal();

  EXPECT_EQ(app.get(std::string("/api/pipeline/") + kCrm + "/agents").status, 200);
  EXPECT_EQ(app.get("/api/pipelines").status, 200);
  auto cert = app.post_form("/api/agent/certificate/upload", {{"pipelineId", kCrm, std::nullopt},
                                                              {"agentId", "agt-crm-pg-src", std::nullopt},
                                                              {"certificateType", "ca", std::nullopt},
                                                              {"file", "-----BEGIN CERT-----", std::string("ca.pem")}});
  EXPECT_EQ(cert.status, 200) << cert.body;

  EXPECT_TRUE(b.journal().empty()) << b.journal().dump();  // nothing, and no credentials, went to B
  Json seen_by_a = a.journal();
  ASSERT_EQ(seen_by_a.size(), 3u) << seen_by_a.dump();
  for (const auto& e : seen_by_a) EXPECT_FALSE(e["headers"].value("authorization", "").empty());
  EXPECT_EQ(app.get("/api/state").json()["baseUrl"], a.base_url());
}

TEST(HubSessions, RunKeepsItsHubThroughLoginsElsewhere) {
  SandboxProcess a({"--latency-ms", "3"});
  SandboxProcess b;
  AutomatorProcess app;
  ASSERT_EQ(app.login(a.base_url(), SandboxProcess::kDemoUser, SandboxProcess::kDemoPassword).status, 200);
  auto up = app.post_form("/api/upload", {{"file", "bench:\n  target: BENCH\n", std::string("bench.yaml")}});
  ASSERT_EQ(up.status, 200) << up.body;
  auto started = app.post("/api/run", Json{{"pipelineId", kBench}, {"sourceSchema", ""}, {"targetSchema", ""},
                                           {"yamlFileId", up.json()["fileId"]},
                                           {"skipErrors", true},
                                           {"enableScheduling", false},
                                           {"createTables", false}});
  ASSERT_EQ(started.status, 200) << started.body;

  // Wait until the run is discovering tables, then log in elsewhere twice.
  for (int i = 0; i < 200; ++i) {
    Json snap = app.get("/api/run/current").json();
    if (snap["progress"].value("tablesProcessed", 0) > 5) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(app.get("/api/run/current").json()["status"], "running");
  EXPECT_EQ(app.login(b.base_url(), SandboxProcess::kDemoUser, "wrong-password-1").status, 401);
  EXPECT_EQ(app.login(b.base_url(), SandboxProcess::kDemoUser, SandboxProcess::kDemoPassword).status, 200);

  Json end = app.wait_for_run_end(std::chrono::seconds(120));
  EXPECT_EQ(end["status"], "completed") << end.value("error", Json()).dump();
  EXPECT_EQ(end["progress"]["tablesFound"], 1000);
  EXPECT_EQ(end["progress"]["tablesProcessed"], 1000);
  EXPECT_EQ(end["progress"]["entitiesCreated"], 1000);
  EXPECT_EQ(end["progress"]["failed"], 0);
  EXPECT_EQ(end["progress"]["chunksSent"], 20);
  EXPECT_TRUE(calls_besides_login(b).empty()) << "the run moved to the other hub";
}

}  // namespace
}  // namespace qv::test
