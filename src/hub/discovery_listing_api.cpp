/*
 * Builds agent discovery listings where paging values go into the path through hub_paths::query
 * instead of request params; answers come back unchanged.
 */
#include "hub/discovery_listing_api.h"

#include "hub/hub_paths.h"

namespace qv {

Json discover_schemas(const HubSession& hub, const std::string& pipeline_id, const std::string& agent_id) {
  return fetch_vantor(hub, hub_paths::agent(pipeline_id, agent_id) + "/discovery/schemas");
}

// This overload always sends both values, even zero: limit 100 and offset 200 append limit=100 and
// offset=200 as decimal text.
Json discover_schemas(const HubSession& hub, const std::string& pipeline_id, const std::string& agent_id,
                      long limit, long offset) {
  return fetch_vantor(hub, hub_paths::agent(pipeline_id, agent_id) + "/discovery/schemas" +
                               hub_paths::query({{"limit", std::to_string(limit)},
                                                 {"offset", std::to_string(offset)}}));
}

Json discover_tables(const HubSession& hub, const std::string& pipeline_id, const std::string& agent_id,
                     const std::string& schema_name, long limit, long offset) {
  // The schema goes under tableschema here, while get_agent_tables in discovery_api sends it as
  // schema.
  return fetch_vantor(hub, hub_paths::agent(pipeline_id, agent_id) + "/discovery/tables" +
                               hub_paths::query({{"tableschema", schema_name},
                                                 {"limit", std::to_string(limit)},
                                                 {"offset", std::to_string(offset)}}));
}

}  // namespace qv
