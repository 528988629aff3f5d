// Hub call that stores entities in bulk: the single-table entity chunks of an
// entity-creation run. Thread-safe (stateless).
#pragma once
#include <string>

#include "core/json.h"
#include "hub/hub_session.h"

namespace qv {

// PUT /pipelines/{pipeline_id}/config/entities with {"entities": [...]}.
Json put_pipeline_entities(const HubSession& hub, const std::string& pipeline_id, Json body);
// The same request for callers that need only its success: the answer (the
// stored entities, on some hubs) is not read.
void store_pipeline_entities(const HubSession& hub, const std::string& pipeline_id, Json body);

// The path of that call, for log lines that name it.
std::string pipeline_entities_path(const std::string& pipeline_id);

}  // namespace qv
