/*
 * Adds each configured agent to the hub, assigns it to the pipeline, and then sends credentials
 * and specific configuration for it. add_configured_agents must run first, because the later steps
 * need the agent_id and the configuration entry that it records in each PreparedAgent. Errors from
 * the hub calls propagate, except certificate upload failures, which are turned into an
 * already-logged BootstrapError.
 */
#include "bootstrap/agents_setup.h"

#include <fmt/format.h>

#include "bootstrap/bootstrap_error.h"
#include "bootstrap/config_values.h"
#include "core/secrets.h"
#include "core/text.h"
#include "hub/agents_api.h"
#include "log/log.h"

namespace qv {
namespace {

// The entry is checked before any hub call. agentType is compared upper-cased, so "target" is
// accepted as TARGET. agentTag fills both the user tag and the internal name when they are
// missing, so {agentType:"source", agentTag:"a"} gives SOURCE, "a", "a".
PreparedAgent add_one_agent(const HubSession& hub, const std::string& pipeline_id, const Json& entry) {
  const std::string configured = config_text(entry, "agentType");
  const std::string type = to_upper(configured);
  if (type != "SOURCE" && type != "TARGET")
    throw BootstrapError("Invalid agentType '" + configured + "' in configuration. Expected SOURCE or TARGET");
  const std::string legacy = config_text(entry, "agentTag");
  std::string user_tag = config_text(entry, "agentUserTag");
  if (user_tag.empty()) user_tag = legacy;
  if (user_tag.empty()) throw BootstrapError("Missing agentUserTag/agentTag for " + type + " agent in configuration");
  std::string internal = config_text(entry, "agentInternalName");
  if (internal.empty()) internal = legacy;
  if (internal.empty())
    throw BootstrapError("Missing agentInternalName (or legacy agentTag) for " + type + " agent '" + user_tag + "'");

  const std::string lower = to_lower(type);
  const AgentRole role = type == "SOURCE" ? AgentRole::Source : AgentRole::Target;
  log_info(fmt::format("Adding {} agent via Vantor add API (userTag={}, internalName={})", type, user_tag, internal));
  const Json answer = add_agent(hub, pipeline_id, role, user_tag, internal);
  const std::string names = "'" + user_tag + "'/'" + internal + "'";
  // The answer must be a map carrying an agent id. It is quoted in the error only through
  // masked_json_text.
  if (!answer.is_object())
    throw BootstrapError("Unexpected response while adding " + lower + " agent " + names + ": " +
                         masked_json_text(answer));
  const std::string agent_id = added_agent_id(answer);
  if (agent_id.empty())
    throw BootstrapError("Vantor did not return an agentId for " + lower + " agent " + names + ": " +
                         masked_json_text(answer));
  log_info(fmt::format("Agent created via /agents/add: {} agent {} (id={})", type, user_tag, agent_id));
  log_info(fmt::format("Assigning agent {} to pipeline {} with type {}", agent_id, pipeline_id, type));
  // Assignment runs only after the add call has returned an id, and it uses the same role that was
  // derived from agentType.
  assign_agent(hub, pipeline_id, agent_id, role);
  log_info(fmt::format("Successfully assigned {} agent {} (id={}) to pipeline {}", type, user_tag, agent_id,
                       pipeline_id));
  // agent_type is stored upper-cased. The whole entry is kept so that the credentials and
  // specifics steps can read hostCredentials, customHostCredentials and specificConfiguration from
  // it.
  return PreparedAgent{agent_id, type, user_tag, entry};
}

}  // namespace

std::vector<PreparedAgent> add_configured_agents(const HubSession& hub, const std::string& pipeline_id,
                                                 const Json& config) {
  std::vector<PreparedAgent> agents;
  for (const auto& entry : config_list(config, "agents")) {
    // Only entries that are not maps are skipped. A map with a bad field throws, which ends the
    // loop.
    if (!entry.is_object()) {
      log_warning("Skipping invalid agent configuration entry: " + masked_json_text(entry));
      continue;
    }
    agents.push_back(add_one_agent(hub, pipeline_id, entry));
  }
  log_info(fmt::format("Prepared {} agents for configuration", agents.size()));
  return agents;
}

void configure_agent_credentials(const HubSession& hub, const std::string& pipeline_id,
                                 const std::vector<PreparedAgent>& agents, const CertificateFolders& folders) {
  for (const auto& agent : agents) {
    Json credentials = config_map(agent.config, "hostCredentials");
    const std::string path = config_text(credentials, "certificatePath");
    const std::string type = config_text(credentials, "certificateType");
    // The certificate fields are removed from the copy, so they are never sent as part of the
    // credentials. When only one of them is set, no upload happens, but it is still removed.
    credentials.erase("certificatePath");
    credentials.erase("certificateType");
    if (!path.empty() && !type.empty()) {
      try {
        upload_certificate(hub, pipeline_id, agent.agent_id, path, type, folders);
      } catch (const std::exception& e) {
        // A failed upload ends the run here, so the credentials for this agent and any later
        // agents are not sent.
        fail_run(fmt::format("Failed to upload certificate for agent {}: {}", agent.agent_id, e.what()));
      }
    }
    put_agent_credentials(hub, pipeline_id, agent.agent_id, credentials,
                          config_map(agent.config, "customHostCredentials"));
  }
}

void configure_agent_specifics(const HubSession& hub, const std::string& pipeline_id,
                               const std::vector<PreparedAgent>& agents) {
  for (const auto& agent : agents) {
    const Json specific = config_map(agent.config, "specificConfiguration");
    // An empty specificConfiguration makes no request at all.
    if (!specific.empty()) put_agent_specific_config(hub, pipeline_id, agent.agent_id, specific);
  }
}

}  // namespace qv
