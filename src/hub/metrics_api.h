// Hub calls on metrics: the hub's, a pipeline's, an agent's and an entity's.
// The hub's and an agent's metrics may come back as Prometheus text (returned
// as a JSON string). Failures propagate as VantorRequestError. Thread-safe
// (stateless).
#pragma once
#include <string>

#include "core/json.h"
#include "hub/hub_session.h"

namespace qv {

// GET /metrics
Json get_global_metrics(const HubSession& hub);
// GET /metrics/{pipeline_id}
Json get_pipeline_metrics(const HubSession& hub, const std::string& pipeline_id);
// GET /metrics/{pipeline_id}/agents/{agent_id}
Json get_agent_metrics(const HubSession& hub, const std::string& pipeline_id, const std::string& agent_id);
// GET /metrics/{pipeline_id}/entities/{entity_id}
Json get_entity_metrics(const HubSession& hub, const std::string& pipeline_id, const std::string& entity_id);

}  // namespace qv
