/*
 * Decides the source and target kinds. A kind given explicitly is used as is; otherwise it comes
 * from the tag of the first matching agent in the configuration, looked up in the agent catalog.
 */
#include "bootstrap/kinds.h"

#include "bootstrap/config_values.h"
#include "core/text.h"
#include "hub/agent_catalog.h"

namespace qv {

std::string agent_kind_from_config(const Json& config, const std::string& type) {
  for (const auto& agent : config_list(config, "agents")) {
    // The agentType match is exact and case-sensitive. Agents without a tag are skipped, so a
    // later tagged agent of the same type can decide.
    if (!agent.is_object() || config_text(agent, "agentType") != type) continue;
    const std::string tag = config_text(agent, "agentTag");
    if (!tag.empty()) return bootstrapper_agent_kind(to_lower(tag));
  }
  // Used when no agent of that type has a tag, including when the configuration has no agents
  // list.
  return "SQL";
}

SchemaKinds resolve_kinds(const std::optional<std::string>& source, const std::optional<std::string>& target,
                          const Json& config) {
  SchemaKinds kinds;
  kinds.source_type = source ? *source : agent_kind_from_config(config, "SOURCE");
  kinds.target_type = target ? *target : agent_kind_from_config(config, "TARGET");
  return kinds;
}

}  // namespace qv
