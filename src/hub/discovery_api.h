// Hub calls of discovery: a pipeline's configuration and agents, an agent's
// tables and columns, and its node information. Failures propagate as
// VantorRequestError, unchanged. Thread-safe (stateless).
#pragma once
#include <string>

#include "core/json.h"
#include "hub/hub_session.h"

namespace qv {

// GET /pipelines/{pipeline_id}/config, with ?include_secrets=true when asked.
Json get_pipeline_config(const HubSession& hub, const std::string& pipeline_id, bool include_secrets = true);
// The configuration's "agents" list; an empty map when the member is absent.
Json get_pipeline_agents(const HubSession& hub, const std::string& pipeline_id);
// GET .../agents/{agent_id}/discovery/tables?schema=...: the list of tables
// (the answer's "tables", or the answer when it is a list); any other answer
// prints "Unexpected response format from get_agent_tables: ..." and gives [].
Json get_agent_tables(const HubSession& hub, const std::string& pipeline_id, const std::string& agent_id,
                      const std::string& schema_name);
// GET .../discovery/columns?tableschema=...&tablename=...: the answer as it is
// (a map whose "columns" lists the discovered columns).
Json get_table_columns(const HubSession& hub, const std::string& pipeline_id, const std::string& agent_id,
                       const std::string& schema_name, const std::string& table_name);
// GET .../discovery/node-info: the agent's node information (dataTypesMatrix,
// dataTypeCompatibilityMatrix, ...).
Json get_node_info(const HubSession& hub, const std::string& pipeline_id, const std::string& agent_id);

}  // namespace qv
