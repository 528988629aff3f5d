// Hub calls that list what an agent's database holds, beside the discovery
// calls of discovery_api.h: schemas (plain and paged) and the paged table
// list of the assistant tools. Answers as the hub sent them; failures
// propagate as VantorRequestError. Thread-safe (stateless).
#pragma once
#include <string>

#include "core/json.h"
#include "hub/hub_session.h"

namespace qv {

// GET /pipelines/{pipeline_id}/agents/{agent_id}/discovery/schemas
Json discover_schemas(const HubSession& hub, const std::string& pipeline_id, const std::string& agent_id);
// GET .../discovery/schemas?limit={limit}&offset={offset} (written into the path)
Json discover_schemas(const HubSession& hub, const std::string& pipeline_id, const std::string& agent_id,
                      long limit, long offset);
// GET .../discovery/tables?tableschema={schema}&limit={limit}&offset={offset}
// (written into the path)
Json discover_tables(const HubSession& hub, const std::string& pipeline_id, const std::string& agent_id,
                     const std::string& schema_name, long limit = 500, long offset = 0);

}  // namespace qv
