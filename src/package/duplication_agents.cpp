/*
 * Reads a pipeline's configuration to find its first SOURCE and TARGET agent maps and its name,
 * gathers each agent's credentials, and builds the agent entries for the copy. The duplication
 * calls read_original_agents first, then _fetch_agent_credentials for each agent. It passes that
 * result, with the operator's settings, to copy_agent_payload. Masked credential values are
 * dropped along the way, so only real values or the operator's overrides reach the copy.
 */
#include "package/duplication_agents.h"

#include "core/json_fields.h"
#include "core/text.h"
#include "hub/agents_api.h"
#include "hub/pipelines_api.h"
#include "log/log.h"
#include "package/field_reading.h"
#include "package/hidden_secrets.h"

namespace qv::package {
namespace {

// Returns a pointer into `agents`, valid only while that array lives. Returns null when no object
// has the type.
const Json* first_original_agent(const Json& agents, const char* type) {
  for (const Json& agent : agents)
    if (agent.is_object() && member(agent, "agentType") == type) return &agent;
  return nullptr;
}

bool credentials_map_given(const Json& value) { return value.is_object() && !value.empty(); }

// Drops members whose value is a mask: the copy must not store the mask as
// if it were the secret. Each one dropped is named in a warning, so that the
// operator sets it on the hub.
Json without_masked_members(const Json& map, const std::string& side) {
  if (!map.is_object()) return Json::object();
  Json out = Json::object();
  for (const auto& [key, value] : map.items()) {
    // The password is not warned about, because copy_agent_payload always replaces it with the
    // operator's password.
    if (!is_masked_secret(value)) out[key] = value;
    else if (key != "password")
      log_warning("The hub shows the " + side + " agent's " + key +
                  " hidden, so the copy's agent is created without it: set it on the hub");
  }
  return out;
}

}  // namespace

OriginalAgents read_original_agents(const HubSession& hub, const std::string& pipeline_id) {
  const Json config = get_pipeline_config_without_secrets(hub, pipeline_id);
  if (!config.is_object()) throw Error("Failed to retrieve pipeline configuration");
  const Json& agents = member(config, "agents");
  // A pipeline with fewer than two agents fails here, before the type check, so a one-agent
  // pipeline gets this message rather than the SOURCE/TARGET one.
  if (!agents.is_array() || agents.size() < 2) throw Error("Pipeline must have at least 2 agents (source and target)");
  const Json* source = first_original_agent(agents, "SOURCE");
  const Json* target = first_original_agent(agents, "TARGET");
  if (!source || !target) throw Error("Pipeline must have both SOURCE and TARGET agents");
  // The maps are copied out of `config` here, since the pointers found above die with it.
  OriginalAgents out{*source, *target, ""};
  log_info("Original pipeline agents: source=" + text_of(member(*source, "agentType")) +
           ", target=" + text_of(member(*target, "agentType")));
  // The name falls back from pipelineName to pipeline.name, then to "Pipeline " plus the id, e.g.
  // "Pipeline 42" for id 42.
  if (has_text(config, "pipelineName")) out.pipeline_name = text_member(config, "pipelineName");
  else if (has_text(member(config, "pipeline"), "name")) out.pipeline_name = text_member(config["pipeline"], "name");
  else out.pipeline_name = "Pipeline " + pipeline_id;
  return out;
}

Json _fetch_agent_credentials(const HubSession& hub, const std::string& pipeline_id, const Json& agent) {
  Json host = member(agent, "hostCredentials");
  Json custom = has_value(agent, "customHostCredentials") ? agent["customHostCredentials"]
                                                          : member(agent, "hostCredentialsCustomProperties");
  const std::string agent_id = text_of(first_of(agent, "agentId", "id"));
  if (!first_of(agent, "agentId", "id").is_null() && !agent_id.empty()) {
    try {
      // Each map from the hub replaces the agent map's own only when it is a non-empty object. A
      // failed call is logged and leaves the agent map's values in place.
      const Json answer = get_agent_credentials(hub, pipeline_id, agent_id);
      if (answer.is_object()) {
        if (credentials_map_given(member(answer, "hostCredentials"))) host = answer["hostCredentials"];
        if (credentials_map_given(member(answer, "customHostCredentials"))) custom = answer["customHostCredentials"];
      }
    } catch (const std::exception& e) {
      log_warning("Failed to fetch credentials for agent " + agent_id + ": " + e.what());
    }
  }
  // Values that are not objects become empty objects, so callers always get two maps.
  return Json{{"hostCredentials", host.is_object() ? host : Json::object()},
              {"customHostCredentials", custom.is_object() ? custom : Json::object()}};
}

Json copy_agent_payload(const Json& original, const Json& credentials, const CopyAgentSettings& settings) {
  Json host = without_masked_members(member(credentials, "hostCredentials"), settings.side);
  if (settings.host && !settings.host->empty()) {
    log_info("Overriding " + settings.side + " host to " + *settings.host);
    host["host"] = *settings.host;
  }
  // A port of 0 counts as no override: 0 keeps whatever port the credentials hold, while 5433
  // replaces it.
  if (settings.port && *settings.port != 0) {
    log_info("Overriding " + settings.side + " port to " + std::to_string(*settings.port));
    host["port"] = *settings.port;
  }
  host["password"] = settings.password;
  const Json& specific = member(original, "specificConfiguration");
  return Json{{"agentType", member(original, "agentType")},
              {"agentTag", settings.tag},
              {"hostCredentials", host},
              {"customHostCredentials", without_masked_members(member(credentials, "customHostCredentials"), settings.side)},
              {"specificConfiguration", specific.is_object() ? specific : Json::object()}};
}

}  // namespace qv::package
