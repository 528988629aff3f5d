// The health summary of a pipeline's entities (tool get_pipeline_status):
// each entity status is "error" when its errorState is set, "active" while it
// synchronises or migrates, else "hold". Pure; thread-safe.
#pragma once
#include <string>

#include "core/json.h"

namespace qv::mcp {

// {"pipeline_id", "total_entities", "by_status": {word: [entity ids]}} from
// the answer of GET /pipelines/{id}/entities-status (a list; anything else
// counts as empty). Words appear in order of first appearance; an entity
// without an entityId is listed as "?".
Json pipeline_health_summary(const std::string& pipeline_id, const Json& statuses);

// The status word of one entity status.
std::string entity_health(const Json& status);

}  // namespace qv::mcp
