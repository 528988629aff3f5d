// Hub calls on a pipeline's transactions-audit settings. Answers as the hub
// sent them; failures propagate as VantorRequestError. Thread-safe
// (stateless).
#pragma once
#include <optional>
#include <string>

#include "core/json.h"
#include "hub/hub_session.h"

namespace qv {

// GET /pipelines/{pipeline_id}/transactions-audit
Json get_transactions_audit_configuration(const HubSession& hub, const std::string& pipeline_id);
// PUT /pipelines/{pipeline_id}/transactions-audit
//     {"enabled", "targetAgentId" (null when absent), "deepTraceAudit", "confirmTableCreation"}
Json upsert_transactions_audit_configuration(const HubSession& hub, const std::string& pipeline_id, bool enabled,
                                             const std::optional<std::string>& target_agent_id,
                                             bool deep_trace = false, bool confirm_table_creation = true);

}  // namespace qv
