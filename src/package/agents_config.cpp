/*
 * Collects agent connection settings from one or more pipelines into a single YAML document.
 * add_pipeline filters each agent and records a per-pipeline reference to it. It appends the
 * agent's settings to agents_ only when find reports no earlier match, so an agent used by several
 * pipelines is stored once. Credentials are masked unless include_secrets_ was set.
 * add_pipeline_from_hub fetches the agent list and feeds it to add_pipeline, and yaml dumps both
 * arrays before commenting the masked password lines.
 */
#include "package/agents_config.h"

#include "core/text.h"
#include "hub/discovery_api.h"
#include "log/log.h"
#include "package/field_reading.h"
#include "yaml/yaml.h"

namespace qv::package {
namespace {

// agentId wins over id; a falsy agentId falls through to id, and with neither the agent is matched
// by its connection details instead.
std::optional<std::string> agent_id_of(const Json& agent) {
  if (truthy(member(agent, "agentId"))) return text_of(agent["agentId"]);
  if (truthy(member(agent, "id"))) return text_of(agent["id"]);
  return std::nullopt;
}

bool usable(const Json& agent) {
  return agent.is_object() && truthy(member(agent, "agentType")) && truthy(member(agent, "agentTag")) &&
         truthy(member(agent, "hostCredentials"));
}

Json map_or_empty(const Json& value) { return value.is_object() ? value : Json::object(); }

}  // namespace

// An agent with an id matches only a stored entry with the same agentId. One without an id matches
// only id-less entries whose type, tag, connectionName, host and port all compare equal. The first
// match wins.
size_t AgentsCollection::find(const Json& agent) const {
  const std::optional<std::string> id = agent_id_of(agent);
  const Json& credentials = member(agent, "hostCredentials");
  for (size_t i = 0; i < agents_.size(); ++i) {
    const Json& known = agents_[i];
    if (id) {
      if (known.contains("agentId") && known["agentId"] == *id) return i;
      continue;
    }
    if (known.contains("agentId")) continue;
    const Json& other = known["hostCredentials"];
    if (known["agentType"] == agent["agentType"] && known["agentTag"] == agent["agentTag"] &&
        member(other, "connectionName") == member(credentials, "connectionName") &&
        member(other, "host") == member(credentials, "host") && member(other, "port") == member(credentials, "port"))
      return i;
  }
  return std::string::npos;
}

void AgentsCollection::add_pipeline(const std::string& pipeline_id, const std::string& pipeline_name,
                                    const Json& agents) {
  Json record = Json{{"pipelineId", pipeline_id}, {"pipelineName", pipeline_name}};
  Json references = Json::array();
  if (agents.is_array()) {
    for (const auto& agent : agents) {
      if (!usable(agent)) continue;
      const std::optional<std::string> id = agent_id_of(agent);
      Json reference = Json{{"agentType", agent["agentType"]}, {"agentTag", agent["agentTag"]}};
      if (id) reference["agentId"] = *id;
      references.push_back(std::move(reference));
      // The reference is pushed before this check, so each pipeline lists all its usable agents
      // while the agent's settings are stored once.
      if (find(agent) != std::string::npos) continue;
      const Json& credentials = agent["hostCredentials"];
      Json payload = Json::object();
      payload["agentType"] = agent["agentType"];
      payload["agentTag"] = agent["agentTag"];
      // A custom-credentials value that is not an object becomes an empty object, so masking and
      // the output shape stay uniform.
      const Json custom = map_or_empty(member(agent, "customHostCredentials"));
      payload["hostCredentials"] = include_secrets_ ? credentials : mask_credentials(credentials);
      payload["customHostCredentials"] = include_secrets_ ? custom : mask_credentials(custom);
      payload["specificConfiguration"] = map_or_empty(member(agent, "specificConfiguration"));
      if (id) payload["agentId"] = *id;
      agents_.push_back(std::move(payload));
    }
  }
  // A pipeline with no usable agents gets a record without an agents member.
  if (!references.empty()) record["agents"] = std::move(references);
  pipelines_.push_back(std::move(record));
}

void AgentsCollection::add_pipeline_from_hub(const HubSession& hub, const std::string& pipeline_id,
                                             const std::string& pipeline_name) {
  Json agents = Json::array();
  try {
    agents = get_pipeline_agents(hub, pipeline_id);
  } catch (const std::exception& e) {
    log_error("Failed to fetch agents for pipeline " + pipeline_id + ": " + e.what());
    // The pipeline is still recorded, with no agents.
    agents = Json::array();
  }
  add_pipeline(pipeline_id, pipeline_name, agents);
}

std::string AgentsCollection::yaml() const {
  return comment_masked_passwords(yaml_dump(Json{{"agents", agents_}, {"pipelines", pipelines_}}));
}

std::string comment_masked_passwords(const std::string& yaml_text) {
  std::string out;
  out.reserve(yaml_text.size() + 64);
  for (const auto& line : split(yaml_text, '\n')) {
    const size_t start = line.find_first_not_of(' ');
    // A line counts when its first non-space text is "password:" and the marker appears anywhere
    // on it; for example "  password: *******" gets the note appended.
    const bool masked = start != std::string::npos && line.compare(start, 9, "password:") == 0 &&
                        line.find(kMaskedPassword) != std::string::npos;
    out += line;
    if (masked) out += "  # original password omitted";
    out += '\n';
  }
  while (out.size() >= 2 && out[out.size() - 1] == '\n' && out[out.size() - 2] == '\n') out.pop_back();
  return out;
}

}  // namespace qv::package
