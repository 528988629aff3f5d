/*
 * Builds the two transactions-audit requests of a pipeline, both on the same path under the
 * pipeline, and returns the hub's answer unchanged.
 */
#include "hub/audit_api.h"

#include "hub/hub_paths.h"

namespace qv {

Json get_transactions_audit_configuration(const HubSession& hub, const std::string& pipeline_id) {
  return fetch_vantor(hub, hub_paths::pipeline(pipeline_id) + "/transactions-audit");
}

Json upsert_transactions_audit_configuration(const HubSession& hub, const std::string& pipeline_id, bool enabled,
                                             const std::optional<std::string>& target_agent_id, bool deep_trace,
                                             bool confirm_table_creation) {
  RequestOptions options;
  // targetAgentId is always in the body: an empty optional becomes JSON null rather than dropping
  // the key.
  options.body = Json{{"enabled", enabled},
                      {"targetAgentId", target_agent_id ? Json(*target_agent_id) : Json(nullptr)},
                      {"deepTraceAudit", deep_trace},
                      {"confirmTableCreation", confirm_table_creation}};
  return fetch_vantor(hub, hub_paths::pipeline(pipeline_id) + "/transactions-audit", "PUT", options);
}

}  // namespace qv
