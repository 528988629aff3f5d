// The configuration-only pipeline import against the in-process sandbox hub:
// a new pipeline every time (taken names get "(restored)", "(restored 2)"),
// agents added, attached and configured as the hub stores them, credentials
// deferred for agents with a certificate, masked passwords never sent, and
// each refusal.
#include <gtest/gtest.h>

#include "package/package_harness.h"
#include "package/pipeline_config_import.h"

using qv::Json;
using qv::package::import_pipeline_config_only;
using qv::package::PipelineConfigImportError;

namespace {

// Reads the sandbox's stored state and returns the pipeline with this id, or a null Json when
// there is none, which is why callers check is_object.
Json stored_pipeline(qv::test::ExportHub& hub, const std::string& id) {
  const Json state = hub.hub().control("GET", "/__sandbox/state");
  for (const auto& p : state["pipelines"])
    if (p.value("pipelineId", "") == id) return p;
  return nullptr;
}

// A minimal agent record. The host credentials default to an empty object.
Json agent_entry(const std::string& type, const std::string& tag, Json host = Json::object()) {
  return {{"agentType", type}, {"agentTag", tag}, {"hostCredentials", std::move(host)}};
}

TEST(PipelineConfigImport, NewPipelineWithConfiguredAgentsUnderAFreeName) {
  qv::test::ExportHub hub([](Json& seed) {
    // Both "Sales" and "Sales (restored)" are taken, so the import must go on to "Sales (restored
    // 2)".
    seed["pipelines"][0]["name"] = "Sales";
    seed["pipelines"][1]["name"] = "Sales (restored)";
  });
  // The type is given in lower case with a trailing space, yet it is stored as "SOURCE".
  Json source = agent_entry("source ", "postgresql", {{"host", "db"}, {"port", 5432}, {"password", "S3cret"}});
  source["agentUserTag"] = "Sales source";
  source["customHostCredentials"] = {{"sslMode", "require"}};
  source["specificConfiguration"] = {{"slotName", "qv_slot"}};
  Json target = agent_entry("TARGET", "snowflake", {{"host", "wh"}, {"password", "*******"}});
  // The config's pipelineId is not used; a new pipeline is always created and its id comes from
  // the hub.
  Json config = {{"pipelineName", "Sales"}, {"pipelineId", "ignored"}, {"agents", {source, target}}};

  const auto result = import_pipeline_config_only(hub.session(), config);
  EXPECT_EQ(result.pipeline_name, "Sales (restored 2)");
  EXPECT_EQ(result.to_json(), (Json{{"pipelineId", result.pipeline_id}, {"pipelineName", "Sales (restored 2)"}}));
  EXPECT_TRUE(result.deferred.empty());
  const Json p = stored_pipeline(hub, result.pipeline_id);
  ASSERT_TRUE(p.is_object());
  // The description is "Pipeline " followed by the chosen name, and the pipeline is stored as not
  // yet configured.
  EXPECT_EQ(p["description"], "Pipeline Sales (restored 2)");
  EXPECT_EQ(p["configurationCompleted"], false);
  ASSERT_EQ(p["agents"].size(), 2u);
  const Json& s = p["agents"][0];
  EXPECT_EQ(s["agentType"], "SOURCE");
  EXPECT_EQ(s["agentUserTag"], "Sales source");
  EXPECT_EQ(s["agentTag"], "postgresql");
  EXPECT_EQ(s["hostCredentials"], (Json{{"host", "db"}, {"port", 5432}, {"password", "S3cret"}}));
  EXPECT_EQ(s["customHostCredentials"], (Json{{"sslMode", "require"}}));
  EXPECT_EQ(s["specificConfiguration"], (Json{{"slotName", "qv_slot"}}));
  const Json& t = p["agents"][1];
  EXPECT_EQ(t["agentType"], "TARGET");
  // The masked password was left out, never stored as the value.
  EXPECT_EQ(t["hostCredentials"], (Json{{"host", "wh"}}));
  EXPECT_EQ(t["specificConfiguration"], Json::object()) << "no specific configuration sent when absent";
}

TEST(PipelineConfigImport, CertificateAgentsWaitForTheirCertificate) {
  qv::test::ExportHub hub;
  // A certificate path and type in the host credentials defer this agent's credentials. The
  // deferred record keeps the other host members without the two certificate members.
  Json host = {{"host", "db"}, {"certificatePath", "/certs/client.pem"}, {"certificateType", "CLIENT"},
               {"password", "pw"}};
  Json entry = agent_entry("SOURCE", "postgresql", host);
  entry["customHostCredentials"] = {{"x", 1}};
  Json config = {{"agents", {entry, agent_entry("TARGET", "snowflake", {{"password", "pw2"}})}}};
  // Cleared so that the count below sees only this import's requests.
  hub.hub().clear_journal();
  const auto result = import_pipeline_config_only(hub.session(), config);
  // Without a pipelineName the import uses "Imported pipeline".
  EXPECT_EQ(result.pipeline_name, "Imported pipeline");
  ASSERT_EQ(result.deferred.size(), 1u);
  const auto& d = result.deferred[0];
  EXPECT_EQ(d.agent_index, 0u);
  EXPECT_EQ(d.certificate_path, "/certs/client.pem");
  EXPECT_EQ(d.certificate_type, "CLIENT");
  EXPECT_EQ(d.host_credentials, (Json{{"host", "db"}, {"password", "pw"}}));
  // The import writes the deferred details back into the caller's config as members starting with
  // an underscore.
  const Json& left = config["agents"][0];
  EXPECT_EQ(left["_agent_id"], d.agent_id);
  EXPECT_EQ(left["_certificate_path"], "/certs/client.pem");
  EXPECT_EQ(left["_certificate_type"], "CLIENT");
  EXPECT_EQ(left["_host_credentials"], d.host_credentials);
  EXPECT_EQ(left["_custom_host_credentials"], (Json{{"x", 1}}));
  // Only the target agent gets a credentials PUT; no credentials path may name the deferred agent.
  int credential_puts = 0;
  for (const auto& r : hub.hub().journal())
    if (r["method"] == "PUT" && r["path"].get<std::string>().find("/config/credentials") != std::string::npos) {
      ++credential_puts;
      EXPECT_EQ(r["path"].get<std::string>().find(d.agent_id), std::string::npos) << "deferred agent got credentials";
    }
  EXPECT_EQ(credential_puts, 1);
}

// Format errors stop the import before any pipeline is made. Agent errors come after the pipeline
// exists, so it stays in the hub (creates_pipeline).
TEST(PipelineConfigImport, Refusals) {
  qv::test::ExportHub hub;
  struct Case {
    Json config;
    std::string message;
    bool creates_pipeline;
  } cases[] = {
      {Json::array(), "Invalid config format: expected an object", false},
      {{{"agents", Json::array()}}, "Config must contain a non-empty 'agents' list", false},
      {{{"agents", "x"}}, "Config must contain a non-empty 'agents' list", false},
      {{{"agents", {{{"agentType", "SOURCE"}}}}}, "Each agent must declare 'agentType' and 'agentTag'", true},
      {{{"agents", {agent_entry("SIDEWAYS", "postgresql")}}},
       "Unsupported agentType 'SIDEWAYS'. Expected SOURCE or TARGET", true},
  };
  for (auto& c : cases) {
    // Pipeline count before each case, so the count after can show whether the case created one.
    const size_t before = hub.hub().control("GET", "/__sandbox/state")["pipelines"].size();
    try {
      import_pipeline_config_only(hub.session(), c.config);
      ADD_FAILURE() << "accepted: " << c.config.dump();
    } catch (const PipelineConfigImportError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    const size_t after = hub.hub().control("GET", "/__sandbox/state")["pipelines"].size();
    EXPECT_EQ(after, before + (c.creates_pipeline ? 1 : 0)) << c.message;
  }
}

}  // namespace
