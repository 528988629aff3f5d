/*
 * Configures transactions auditing of a pipeline through TransactionsAuditClient, which holds a
 * hub client and makes a session from the token passed to each call. configure_from_yaml reads the
 * pipeline's transactionsAudit map. When enabled is false it writes a disabled configuration;
 * otherwise it picks the target agent with resolve_target_agent from the pipeline's
 * targetAgentsInfo and then writes the configuration with upsert_configuration. config_truth
 * supplies the truth rules applied to every YAML value.
 */
#include "hub/transactions_audit_client.h"

#include <fmt/format.h>

#include "core/text.h"
#include "hub/audit_api.h"
#include "hub/pipelines_api.h"
#include "log/log.h"

namespace qv {
namespace {


// Strings are kept raw and other values become JSON text, so a numeric agentId 7 compares equal to
// the identifier "7".
std::string text_value(const Json& v) { return v.is_string() ? v.get<std::string>() : to_json_text(v); }

// The first agent of `agents` whose `field` equals `wanted`, by its agentId.
std::optional<std::string> agent_with(const Json& agents, const char* field, const std::string& wanted) {
  // Entries that are not objects, or whose field is missing, null or different, are skipped. A
  // matching entry without an agentId is passed over too, and the search goes on.
  for (const auto& a : agents) {
    if (!a.is_object() || !a.contains(field) || a[field].is_null() || text_value(a[field]) != wanted) continue;
    if (a.contains("agentId") && !a["agentId"].is_null()) return text_value(a["agentId"]);
  }
  return std::nullopt;
}

}  // namespace

// For example null, false, 0, "", [] and {} are false, while the string "false" is true because it
// is not empty.
bool config_truth(const Json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value != 0;
  if (value.is_string() || value.is_array() || value.is_object()) return !value.empty();
  return true;
}

TransactionsAuditClient::TransactionsAuditClient(std::shared_ptr<const VantorClient> client)
    : client_(std::move(client)) {}

Json TransactionsAuditClient::get_configuration(const std::string& pipeline_id, const std::string& token) const {
  return get_transactions_audit_configuration(session(token), pipeline_id);
}

Json TransactionsAuditClient::upsert_configuration(const std::string& pipeline_id, const std::string& token,
                                                   bool enabled, const std::optional<std::string>& target_agent_id,
                                                   bool deep_trace, bool confirm_table_creation) const {
  return upsert_transactions_audit_configuration(session(token), pipeline_id, enabled, target_agent_id, deep_trace,
                                                 confirm_table_creation);
}

std::optional<std::string> TransactionsAuditClient::resolve_target_agent(
    const std::string& pipeline_id, const std::string& token, const std::optional<std::string>& identifier) const {
  // agents stays empty when the pipeline fetch fails or has no targetAgentsInfo array. The failure
  // is only logged as a warning, so resolution then ends in nullopt.
  Json agents = Json::array();
  try {
    const Json pipeline = get_pipeline(session(token), pipeline_id);
    if (pipeline.is_object() && pipeline.contains("targetAgentsInfo") && pipeline["targetAgentsInfo"].is_array())
      agents = pipeline["targetAgentsInfo"];
  } catch (const std::exception& e) {
    log_warning(std::string("Could not fetch pipeline info to resolve target agent: ") + e.what());
  }
  // The identifier is tried first as an agentId, then as an agentTag, and either match returns the
  // agent's agentId.
  if (identifier) {
    if (auto by_id = agent_with(agents, "agentId", *identifier)) return by_id;
    if (auto by_tag = agent_with(agents, "agentTag", *identifier)) return by_tag;
  }
  // An identifier that matches nothing still falls through here. For example, identifier "x" with
  // a single agent "a1" resolves to "a1", while two or more agents give nullopt.
  if (agents.size() == 1 && agents[0].is_object() && agents[0].contains("agentId") && !agents[0]["agentId"].is_null()) {
    const std::string only = text_value(agents[0]["agentId"]);
    log_info("Automatically selected the only available target agent for auditing: " + only);
    return only;
  }
  return std::nullopt;
}

void TransactionsAuditClient::configure_from_yaml(const std::string& pipeline_id, const std::string& token,
                                                  const Json& yaml_config) const {
  // A config that is not a map or is empty, a missing transactionsAudit key, or a falsy value
  // (false, null, {}) leaves auditing untouched.
  if (!yaml_config.is_object() || yaml_config.empty()) return;
  const auto found = yaml_config.find("transactionsAudit");
  if (found == yaml_config.end() || !config_truth(*found)) return;
  const Json& audit = *found;
  // A truthy non-map, such as true or "yes", is rejected here.
  if (!audit.is_object()) throw Error("transactionsAudit must be a map, not " + to_json_text(audit));

  // A missing enabled key counts as false, so a transactionsAudit map without it disables
  // auditing. An error from this write is not caught.
  if (!config_truth(audit.value("enabled", Json(false)))) {
    log_info("Transactions auditing explicitly disabled for pipeline " + pipeline_id);
    upsert_configuration(pipeline_id, token, false, std::nullopt, false, true);
    return;
  }
  std::optional<std::string> identifier;
  // A falsy targetAgentId, such as "" or 0, is treated as absent, leaving resolution to the
  // single-agent rule.
  if (auto id = audit.find("targetAgentId"); id != audit.end() && config_truth(*id)) identifier = text_value(*id);
  const bool deep_trace = config_truth(audit.value("deepTrace", Json(false)));

  const auto resolved = resolve_target_agent(pipeline_id, token, identifier);
  // An unresolved agent is logged as an error and returns without writing any configuration or
  // throwing.
  if (!resolved) {
    log_error(fmt::format("Could not resolve target agent for auditing in pipeline {}. identifier: {}", pipeline_id,
                          identifier.value_or("None")));
    return;
  }
  log_info(fmt::format("Configuring transactions auditing for pipeline {}: enabled={}, target={}, deepTrace={}",
                       pipeline_id, py_bool(true), *resolved, py_bool(deep_trace)));
  try {
    // A failed write is logged with the pipeline id and then rethrown to the caller.
    upsert_configuration(pipeline_id, token, true, resolved, deep_trace, true);
  } catch (const std::exception& e) {
    log_error(fmt::format("Failed to configure transactions auditing for pipeline {}: {}", pipeline_id, e.what()));
    throw;
  }
  log_info("Successfully configured transactions auditing for pipeline " + pipeline_id);
}

}  // namespace qv
