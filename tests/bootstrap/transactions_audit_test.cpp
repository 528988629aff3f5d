// The transactions audit client against the sandbox hub: target agents named
// by id or tag, the only target chosen, an ambiguous or unknown target that
// sends nothing, the disable request, and a refused request that reaches the
// caller.
#include <gtest/gtest.h>

#include <mutex>

#include "bootstrap/bootstrap_harness.h"
#include "hub/agents_api.h"
#include "hub/transactions_audit_client.h"
#include "log/log.h"

using qv::Json;
using namespace qv::test;

namespace {

constexpr const char* kPipeline = "7f3c1a20-crm-0001";  // postgresql -> snowflake in the seed

// One sandbox process serves the whole suite; SetUp resets its state before every test.
class AuditClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { hub_ = new SandboxProcess(); }
  static void TearDownTestSuite() {
    delete hub_;
    hub_ = nullptr;
  }
  // The journal is cleared last, so the reset and login requests never count as requests made by
  // the test.
  void SetUp() override {
    hub_->control("POST", "/__sandbox/reset");
    token_ = hub_->login_token();
    client_ = std::make_shared<qv::VantorClient>(hub_->base_url(), false, false);
    hub_->clear_journal();
  }
  // Bundles the fixture's client and current token for the agents API helpers.
  qv::HubSession session() const { return qv::HubSession{client_, token_}; }
  // The first agent of type TARGET in the seeded "CRM to Warehouse" pipeline, or "" if there is
  // none.
  std::string target_agent_id() {
    const Json pipeline = pipeline_named(sandbox_state(*hub_), "CRM to Warehouse");
    for (const auto& a : pipeline["agents"])
      if (a["agentType"] == "TARGET") return a["agentId"].get<std::string>();
    return "";
  }
  // Adds an agent with tag "lake" and type "s3" as a second target, then clears the journal so
  // these setup requests are not mistaken for audit requests.
  std::string add_second_target() {
    const std::string id = qv::added_agent_id(qv::add_agent(session(), kPipeline, qv::AgentRole::Target, "lake", "s3"));
    qv::assign_agent(session(), kPipeline, id, qv::AgentRole::Target);
    hub_->clear_journal();
    return id;
  }
  // PUT requests whose path ends in /transactions-audit, i.e. the settings requests sent by the
  // client.
  std::vector<Json> audit_puts() { return requests(hub_->journal(), "PUT", "/transactions-audit$"); }

  static inline SandboxProcess* hub_ = nullptr;
  std::string token_;
  std::shared_ptr<qv::VantorClient> client_;
};

// Wraps settings under "transactionsAudit", the key configure_from_yaml reads.
Json block(const Json& audit) { return Json{{"transactionsAudit", audit}}; }

TEST_F(AuditClient, TargetAgentResolution) {
  struct Case {
    const char* name;
    Json audit;
    bool second_target;
    bool sent;             // a settings request goes out
    bool to_first_target;  // ... naming the seed's target agent
  };
  const std::vector<Case> cases = {
      {"by tag", {{"enabled", true}, {"targetAgentId", "snowflake"}}, true, true, true},
      {"by id", {{"enabled", true}, {"targetAgentId", "@id"}}, true, true, true},
      {"the only target", {{"enabled", true}}, false, true, true},
      {"unknown name, one target", {{"enabled", true}, {"targetAgentId", "nobody"}}, false, true, true},
      {"two targets, none named", {{"enabled", true}}, true, false, false},
      {"two targets, unknown name", {{"enabled", true}, {"targetAgentId", "nobody"}}, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Called again for each case so that every case starts from the seed; otherwise a second
    // target added by an earlier case would remain.
    SetUp();
    const std::string target = target_agent_id();
    if (c.second_target) add_second_target();
    Json audit = c.audit;
    // "@id" is replaced by the target's real id, which is only known once the sandbox has been
    // reset.
    if (audit.value("targetAgentId", std::string()) == "@id") audit["targetAgentId"] = target;
    qv::TransactionsAuditClient(client_).configure_from_yaml(kPipeline, token_, block(audit));
    const auto puts = audit_puts();
    // With two targets and no matching name, the choice is ambiguous and no request is sent; with
    // one target, even an unknown name resolves to it.
    ASSERT_EQ(puts.size(), c.sent ? 1u : 0u);
    if (c.sent) {
      // Whether the target is named by tag, by id or not at all, the body holds the seed target's
      // id; deepTraceAudit defaults to false and confirmTableCreation is true.
      EXPECT_EQ(puts[0]["body"], (Json{{"enabled", true},
                                       {"targetAgentId", target},
                                       {"deepTraceAudit", false},
                                       {"confirmTableCreation", true}}));
    }
  }
}

TEST_F(AuditClient, DisablingSendsNoAgentAndReadsNothing) {
  qv::TransactionsAuditClient(client_).configure_from_yaml(
      kPipeline, token_, block({{"enabled", false}, {"targetAgentId", "snowflake"}, {"deepTrace", true}}));
  const auto puts = audit_puts();
  ASSERT_EQ(puts.size(), 1u);
  // Compared as text to check the key order and the explicit null; deepTrace true in the block is
  // ignored when auditing is disabled.
  EXPECT_EQ(puts[0]["body"].dump(), R"({"enabled":false,"targetAgentId":null,"deepTraceAudit":false,"confirmTableCreation":true})");
  // No pipeline lookup takes place, so disabling never resolves a target agent.
  EXPECT_TRUE(requests(hub_->journal(), "GET", "^/pipelines/[^/]+$").empty());
}

TEST_F(AuditClient, DeepTraceAndStoredSettings) {
  const qv::TransactionsAuditClient audit(client_);
  audit.configure_from_yaml(kPipeline, token_, block({{"enabled", true}, {"deepTrace", true}}));
  // deepTrace true in the block comes back as deepTraceAudit true in the stored settings.
  EXPECT_EQ(audit.get_configuration(kPipeline, token_),
            (Json{{"enabled", true}, {"targetAgentId", target_agent_id()}, {"deepTraceAudit", true},
                  {"confirmTableCreation", true}}));
}

TEST_F(AuditClient, NothingToApply) {
  // An empty map, a document without the block, a null block, an empty block and a root array:
  // none of them causes any request, not even a read.
  const Json nothing[] = {Json::object(), Json{{"S", {{"target", "T"}}}}, block(nullptr), block(Json::object()),
                          Json::array()};
  for (const auto& config : nothing)
    qv::TransactionsAuditClient(client_).configure_from_yaml(kPipeline, token_, config);
  EXPECT_TRUE(hub_->journal().empty());
}

TEST_F(AuditClient, RefusedRequestReachesTheCaller) {
  hub_->fail(Json{{"method", "PUT"}, {"path", "/transactions-audit$"}, {"status", 400}});
  std::mutex mu;
  std::string lines;
  // Registered at Error level; it captures the local mu and lines by reference, so it is removed
  // below before they go out of scope.
  const int handler = qv::add_log_handler(
      [&](qv::LogLevel, const std::string& line) {
        std::lock_guard<std::mutex> lock(mu);
        lines += line + "\n";
      },
      qv::LogLevel::Error);
  EXPECT_THROW(qv::TransactionsAuditClient(client_).configure_from_yaml(kPipeline, token_, block({{"enabled", true}})),
               qv::VantorRequestError);
  // Disabling, which skips target resolution, still passes the refusal on to the caller.
  EXPECT_THROW(qv::TransactionsAuditClient(client_).configure_from_yaml(kPipeline, token_, block({{"enabled", false}})),
               qv::VantorRequestError);
  qv::remove_log_handler(handler);
  EXPECT_NE(lines.find("Failed to configure transactions auditing for pipeline 7f3c1a20-crm-0001: "), std::string::npos)
      << lines;
}

}  // namespace
