// A pipeline's transactions-audit settings: reading and setting them through
// the hub, and applying the `transactionsAudit` block of a tables-list
// configuration (enabled, targetAgentId as an agent id or tag, deepTrace).
// Thread-safe: the client only holds the hub client it sends through.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "core/json.h"
#include "hub/hub_session.h"

namespace qv {

class TransactionsAuditClient {
 public:
  explicit TransactionsAuditClient(std::shared_ptr<const VantorClient> client);

  // GET /pipelines/{pipeline_id}/transactions-audit; the hub's answer.
  Json get_configuration(const std::string& pipeline_id, const std::string& token) const;
  // PUT /pipelines/{pipeline_id}/transactions-audit with {enabled,
  // targetAgentId, deepTraceAudit, confirmTableCreation}; the hub's answer.
  Json upsert_configuration(const std::string& pipeline_id, const std::string& token, bool enabled,
                            const std::optional<std::string>& target_agent_id = std::nullopt,
                            bool deep_trace = false, bool confirm_table_creation = true) const;

  // Applies yaml_config["transactionsAudit"]: nothing when absent or empty;
  // the disable request when `enabled` is false or absent; otherwise the
  // target agent is resolved through the pipeline's target agents (by id,
  // then by tag, then the only one) and the settings are sent. An unresolved
  // agent logs an error and sends nothing. A failed settings request is
  // thrown to the caller (after its error line).
  void configure_from_yaml(const std::string& pipeline_id, const std::string& token, const Json& yaml_config) const;

 private:
  HubSession session(const std::string& token) const { return HubSession{client_, token}; }
  std::optional<std::string> resolve_target_agent(const std::string& pipeline_id, const std::string& token,
                                                  const std::optional<std::string>& identifier) const;

  std::shared_ptr<const VantorClient> client_;
};

// The truth of a configuration value as a plain-data reader takes it: false
// for null, false, 0, "" and empty lists and maps; true otherwise.
bool config_truth(const Json& value);

}  // namespace qv
