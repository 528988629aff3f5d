#include "package/schema_kinds.h"

#include "core/text.h"
#include "hub/agent_catalog.h"
#include "hub/pipelines_api.h"
#include "log/log.h"
#include "package/field_reading.h"

namespace qv::package {
namespace {

std::string kind_of(const Json* agent) {
  if (!agent) return "SQL";
  return export_agent_kind(to_lower(text_member(*agent, "agentTag")));
}

}  // namespace

std::pair<std::string, std::string> infer_pipeline_schema_types_from_agents(const HubSession& hub,
                                                                            const std::string& pipeline_id) {
  Json config;
  try {
    config = get_pipeline_config_without_secrets(hub, pipeline_id);
  } catch (const std::exception& e) {
    log_warning("Failed to fetch pipeline " + pipeline_id + " config for type inference: " + e.what());
    return {"SQL", "SQL"};
  }
  const Json& agents = member(config, "agents");
  if (!agents.is_array()) return {"SQL", "SQL"};
  const Json* source = nullptr;
  const Json* target = nullptr;
  for (const auto& a : agents) {
    if (!source && member(a, "agentType") == "SOURCE") source = &a;
    if (!target && member(a, "agentType") == "TARGET") target = &a;
  }
  return {kind_of(source), kind_of(target)};
}

}  // namespace qv::package
