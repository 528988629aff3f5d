/*
 * Creates a new pipeline in the hub from agent entries, without entities.
 * import_pipeline_config_only checks the config, picks a name not yet taken in the hub, and
 * creates the pipeline. For each agent entry, it adds and assigns the agent, then applies its
 * credentials and specific configuration. Agents whose host credentials name a certificate have
 * their credentials held back and returned as deferred records, so the caller can send them after
 * the certificate upload. Any throw ends the loop, and the pipeline and earlier agents stay in the
 * hub.
 */
#include "package/pipeline_config_import.h"

#include <set>

#include "core/text.h"
#include "hub/agents_api.h"
#include "hub/pipelines_api.h"
#include "log/log.h"
#include "package/field_reading.h"
#include "package/hidden_secrets.h"

namespace qv::package {

Json PipelineConfigImportResult::to_json() const {
  return Json{{"pipelineId", pipeline_id}, {"pipelineName", pipeline_name}};
}

std::string _add_agent_to_pipeline_via_vantor(const HubSession& hub, const std::string& pipeline_id,
                                              const std::string& agent_type, const std::string& agent_user_tag,
                                              const std::string& agent_internal_name) {
  // The type is normalised, so " source" and "SOURCE" both pass. The role comes from this
  // normalised text, and messages use the lower-cased form.
  const std::string type = to_lower(trim(agent_type));
  if (type != "source" && type != "target")
    throw PipelineConfigImportError("Unsupported agentType '" + agent_type + "'. Expected SOURCE or TARGET");
  const AgentRole role = type == "source" ? AgentRole::Source : AgentRole::Target;
  const std::string who = type + " agent '" + agent_user_tag + "'/'" + agent_internal_name + "'";
  // The assign call needs the id taken from this answer, so the two calls must run in this order.
  const Json answer = add_agent(hub, pipeline_id, role, agent_user_tag, agent_internal_name);
  if (!answer.is_object())
    throw PipelineConfigImportError("Unexpected response while adding " + who + ": " + answer.dump());
  const std::string agent_id = added_agent_id(answer);
  if (agent_id.empty())
    throw PipelineConfigImportError("Vantor did not return an agentId for " + who + ": " + answer.dump());
  log_info("Agent created via /agents/add: " + type + " agent " + agent_user_tag + " (id=" + agent_id + ")");
  assign_agent(hub, pipeline_id, agent_id, role);
  log_info("Successfully attached " + type + " agent " + agent_user_tag + " (id=" + agent_id +
           ") to pipeline " + pipeline_id);
  return agent_id;
}

namespace {

std::set<std::string> taken_pipeline_names(const HubSession& hub) {
  const Json answer = get_pipelines(hub);
  // The list may come bare or wrapped in an object under "pipelines"; anything else yields no
  // taken names.
  const Json& list = answer.is_object() ? member(answer, "pipelines") : answer;
  std::set<std::string> names;
  if (!list.is_array()) return names;
  for (const Json& pipeline : list)
    if (has_text(pipeline, "name")) names.insert(text_member(pipeline, "name"));
  return names;
}

// For example, with "A" and "A (restored)" taken, this returns "A (restored 2)".
std::string free_pipeline_name(const std::string& base, const std::set<std::string>& taken) {
  if (!taken.count(base)) return base;
  std::string candidate = base + " (restored)";
  for (int n = 2; taken.count(candidate); ++n) candidate = base + " (restored " + std::to_string(n) + ")";
  return candidate;
}

std::string created_id_or_throw(const Json& answer) {
  if (!answer.is_object())
    throw PipelineConfigImportError("Unexpected response while creating pipeline: " + answer.dump());
  std::string id = created_pipeline_id(answer);
  if (id.empty()) throw PipelineConfigImportError("Pipeline creation succeeded but no ID was returned");
  return id;
}

std::string config_text_or(const Json& entry, const char* key, const std::string& fallback) {
  // A value that is present but empty also falls back.
  const std::string value = has_text(entry, key) ? text_member(entry, key) : std::string();
  return value.empty() ? fallback : value;
}

// Credentials and specific configuration of one added agent; returns the
// deferred record when the credentials must wait for a certificate.
std::optional<DeferredAgentCredentials> configure_imported_agent(const HubSession& hub, const std::string& pipeline_id,
                                                        const std::string& agent_id, Json& entry) {
  Json host = entry.contains("hostCredentials") && entry["hostCredentials"].is_object()
                  ? entry["hostCredentials"] : Json::object();
  Json custom = entry.contains("customHostCredentials") && entry["customHostCredentials"].is_object()
                    ? entry["customHostCredentials"] : Json::object();
  // The certificate fields are read before being erased, so the deferred record carries them while
  // the host credentials sent to the hub never include them.
  const std::string cert_path = has_text(host, "certificatePath") ? text_member(host, "certificatePath") : "";
  const std::string cert_type = has_text(host, "certificateType") ? text_member(host, "certificateType") : "";
  host.erase("certificatePath");
  host.erase("certificateType");
  // This applies in both branches, so deferred credentials are held in the same form that would
  // otherwise have been sent.
  host = without_masked_password(host);
  std::optional<DeferredAgentCredentials> deferred;
  // Deferring needs both a path and a type. With only one of them, the credentials are sent at
  // once, minus the certificate fields.
  if (!cert_path.empty() && !cert_type.empty()) {
    log_info("Agent " + agent_id + " has certificate - deferring credential upload until after certificate");
    // These fields mirror the deferred record on the caller's config, which is passed by
    // reference.
    entry["_certificate_path"] = cert_path;
    entry["_certificate_type"] = cert_type;
    entry["_agent_id"] = agent_id;
    entry["_host_credentials"] = host;
    entry["_custom_host_credentials"] = custom;
    // agent_index is filled in by the caller, which knows the loop position.
    deferred = DeferredAgentCredentials{0, agent_id, cert_path, cert_type, host, custom};
  } else {
    put_agent_credentials(hub, pipeline_id, agent_id, host, custom);
  }
  const Json& specific = member(entry, "specificConfiguration");
  // Specific configuration is sent at once, even when credentials are deferred.
  if (specific.is_object() && !specific.empty()) put_agent_specific_config(hub, pipeline_id, agent_id, specific);
  return deferred;
}

}  // namespace

PipelineConfigImportResult import_pipeline_config_only(const HubSession& hub, Json& config) {
  if (!config.is_object()) throw PipelineConfigImportError("Invalid config format: expected an object");
  // These refusals come before any hub call, so a malformed config creates nothing.
  if (!config.contains("agents") || !config["agents"].is_array() || config["agents"].empty())
    throw PipelineConfigImportError("Config must contain a non-empty 'agents' list");
  const std::string base = config_text_or(config, "pipelineName", "Imported pipeline");
  PipelineConfigImportResult result;
  // The taken names are fetched once per import, just before creation.
  result.pipeline_name = free_pipeline_name(base, taken_pipeline_names(hub));
  result.pipeline_id =
      created_id_or_throw(create_pipeline(hub, result.pipeline_name, "Pipeline " + result.pipeline_name));
  Json& agents = config["agents"];
  for (std::size_t i = 0; i < agents.size(); ++i) {
    Json& entry = agents[i];
    // A non-object entry is skipped without error. An object missing agentType or agentTag throws,
    // and agents added before it remain attached.
    if (!entry.is_object()) continue;
    if (!has_text(entry, "agentType") || !has_text(entry, "agentTag"))
      throw PipelineConfigImportError("Each agent must declare 'agentType' and 'agentTag'");
    const std::string tag = text_member(entry, "agentTag");
    // The type is upper-cased here and lower-cased again inside the adder. The user tag and the
    // internal name both default to the agentTag.
    const std::string agent_id = _add_agent_to_pipeline_via_vantor(
        hub, result.pipeline_id, to_upper(text_member(entry, "agentType")), config_text_or(entry, "agentUserTag", tag),
        config_text_or(entry, "agentInternalName", tag));
    if (auto deferred = configure_imported_agent(hub, result.pipeline_id, agent_id, entry)) {
      // i also counts skipped entries, so it stays the entry's position in the config's agents
      // list.
      deferred->agent_index = i;
      result.deferred.push_back(std::move(*deferred));
    }
  }
  log_info("Imported config-only pipeline " + result.pipeline_name + " (" + result.pipeline_id + ")");
  return result;
}

}  // namespace qv::package
