/*
 * Hub operations of the web application: logging in through a fresh client, reading the pipeline
 * list into PipelineEntry values, uploading a certificate's raw bytes, and classifying a
 * pipeline's source and target. The classification reads the pipeline config and takes the first
 * SOURCE and first TARGET agent. It lowercases each one's agentTag, looks it up in the agent type
 * catalog and normalizes the category found. Pipeline items are read leniently: several id keys
 * are tried, and scalars of any type become text.
 */
#include "hub/hub_operations.h"

#include "core/errors.h"
#include "core/text.h"
#include "hub/agent_catalog.h"
#include "hub/discovery_api.h"
#include "hub/vantor_client.h"
#include "log/log.h"

namespace qv {
namespace {

// A JSON scalar as text (numbers keep their JSON form); nullopt for null.
std::optional<std::string> as_text(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_string()) return value.get<std::string>();
  return to_json_text(value);
}

// False, 0, 0.0, "", [], {} and null are false, and every other value is true, so the string "0"
// is true.
bool truthy(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer()) return value.get<long long>() != 0;
  if (value.is_number()) return value.get<double>() != 0.0;
  if (value.is_string() || value.is_array() || value.is_object()) return !value.empty() && value != "";
  return false;
}

// Returns a pointer into `agents`, valid only while that Json lives. Entries that are not objects,
// or that lack a string agentType, are skipped.
const Json* first_agent(const Json& agents, const char* agent_type) {
  for (auto& agent : agents) {
    if (!agent.is_object()) continue;
    auto it = agent.find("agentType");
    if (it != agent.end() && it->is_string() && *it == agent_type) return &agent;
  }
  return nullptr;
}

// A missing, non-string or empty tag gives nullopt, and so does a tag absent from the catalog. The
// tag is lowercased before the lookup, so "ABC" and "abc" find the same entry.
std::optional<std::string> classify(const Json* agent, const AgentCatalog& catalog) {
  if (!agent) return std::nullopt;
  auto it = agent->find("agentTag");
  if (it == agent->end() || !it->is_string()) return std::nullopt;
  std::string tag = to_lower(it->get<std::string>());
  if (tag.empty()) return std::nullopt;
  auto found = catalog.find(tag);
  if (found == catalog.end()) return std::nullopt;
  return normalize_agent_category(found->second);
}

}  // namespace

HubSession authenticate(const std::string& base_url, const std::string& username, const std::string& password,
                        bool use_ssl, bool skip_verify, long timeout_seconds) {
  auto client = make_vantor_client(base_url, use_ssl, skip_verify);
  log_info("Configured Vantor client for authentication");
  // Straight through the client: the wrapper would dump the credentials.
  RequestOptions options;
  options.body = Json{{"username", username}, {"password", password}};
  options.timeout_seconds = timeout_seconds;
  // The login goes to the client directly, so no session token is attached to it.
  Json answer = client->request("/authentication/login", "POST", options);
  std::string token;
  // Only a non-empty string apiToken counts. A non-object answer, or a missing, non-string or
  // empty token, all end in the same Error.
  if (answer.is_object()) {
    auto it = answer.find("apiToken");
    if (it != answer.end() && it->is_string()) token = it->get<std::string>();
  }
  if (token.empty()) throw Error("Authentication failed: no token returned");
  log_info("Authentication successful for user " + username);
  return HubSession{std::move(client), token};
}

std::vector<PipelineEntry> pipeline_entries(const Json& answer) {
  std::vector<PipelineEntry> entries;
  if (!answer.is_array()) return entries;
  for (auto& item : answer) {
    if (!item.is_object()) continue;
    std::optional<std::string> id;
    // The keys are tried in this order and the first with a truthy value wins, so {"pipelineId":
    // "", "id": 7} gives id "7". An item whose id keys are all absent or falsy, such as an id of
    // 0, is skipped.
    for (const char* key : {"pipelineId", "id", "pipeline_id"}) {
      auto it = item.find(key);
      if (it == item.end() || !truthy(*it)) continue;
      id = as_text(*it);
      break;
    }
    if (!id) continue;
    PipelineEntry entry;
    entry.id = *id;
    // A name or description that is present but null stays nullopt. A missing isInMaintenanceMode
    // leaves the flag false.
    if (auto it = item.find("name"); it != item.end()) entry.name = as_text(*it);
    if (auto it = item.find("description"); it != item.end()) entry.description = as_text(*it);
    if (auto it = item.find("isInMaintenanceMode"); it != item.end()) entry.is_in_maintenance_mode = truthy(*it);
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<PipelineEntry> list_pipelines(const HubSession& hub) {
  return pipeline_entries(fetch_vantor(hub, "/pipelines"));
}

void upload_agent_certificate(const HubSession& hub, const std::string& pipeline_id,
                              const std::string& agent_id, const std::string& certificate_type,
                              const std::string& bytes, const std::string& extension) {
  log_info("Uploading " + certificate_type + " certificate for agent " + agent_id + " in pipeline " +
           pipeline_id + " (" + std::to_string(bytes.size()) + " bytes, ext: " + extension + ")");
  // Each of the three identifiers is encoded as a separate segment.
  std::string path = "/pipelines/" + url_encode_segment(pipeline_id) + "/agents/" + url_encode_segment(agent_id) +
                     "/config/certificate/" + url_encode_segment(certificate_type);
  RequestOptions options;
  options.raw_body = bytes;
  options.headers = {{"Certificate-Ext", extension}};
  try {
    fetch_vantor(hub, path, "PUT", options);
  } catch (const std::exception& e) {
    log_exception("Certificate upload failed for agent " + agent_id + " in pipeline " + pipeline_id + ": " +
                      e.what(),
                  e);
    // The rethrow passes the original exception on after logging, so callers see its own type.
    throw;
  }
  log_info("Certificate upload successful for agent " + agent_id);
}

std::pair<std::optional<std::string>, std::optional<std::string>> infer_schema_types_from_agents_list(
    const Json& agents) {
  if (!agents.is_array()) return {std::nullopt, std::nullopt};
  // The catalog is read on every call, but only after the list check, so a non-list never reads
  // it.
  AgentCatalog catalog = load_agent_type_catalog();
  return {classify(first_agent(agents, "SOURCE"), catalog), classify(first_agent(agents, "TARGET"), catalog)};
}

std::pair<std::string, std::string> infer_agent_schema_types(const HubSession& hub,
                                                             const std::string& pipeline_id) {
  Json config = get_pipeline_config(hub, pipeline_id);
  // A config without agents passes null, which yields two nullopts, so both sides default to
  // "SQL".
  Json agents = config.is_object() && config.contains("agents") ? config["agents"] : Json();
  auto [source, target] = infer_schema_types_from_agents_list(agents);
  return {source.value_or("SQL"), target.value_or("SQL")};
}

}  // namespace qv
