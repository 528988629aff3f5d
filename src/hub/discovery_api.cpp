/*
 * Builds discovery requests on a pipeline or on an agent's path, with query values passed as
 * request params rather than written into the path. get_pipeline_agents and get_agent_tables
 * reshape the answer; the other calls return it as the hub sent it.
 */
#include "hub/discovery_api.h"

#include "core/secrets.h"
#include "core/text.h"
#include "log/log.h"

namespace qv {
namespace {

// Both ids go through url_encode_segment, so characters such as '/' or '?' in an id are not read
// as path or query syntax.
std::string agent_path(const std::string& pipeline_id, const std::string& agent_id) {
  return "/pipelines/" + url_encode_segment(pipeline_id) + "/agents/" + url_encode_segment(agent_id);
}

// Wraps query parameters in otherwise default options, for the calls below that pass them to
// fetch_vantor.
RequestOptions with_params(KeyValues params) {
  RequestOptions options;
  options.params = std::move(params);
  return options;
}

}  // namespace

Json get_pipeline_config(const HubSession& hub, const std::string& pipeline_id, bool include_secrets) {
  // When secrets are not asked for, the options stay default, so no include_secrets parameter is
  // sent at all, not even "false".
  return fetch_vantor(hub, "/pipelines/" + url_encode_segment(pipeline_id) + "/config", "GET",
                      include_secrets ? with_params({{"include_secrets", "true"}}) : RequestOptions{});
}

Json get_pipeline_agents(const HubSession& hub, const std::string& pipeline_id) {
  Json config = get_pipeline_config(hub, pipeline_id);
  // The member is returned whatever its type; a config that is not a map, or has no "agents",
  // gives {} rather than an error.
  if (config.is_object() && config.contains("agents")) return config["agents"];
  return Json::object();
}

Json get_agent_tables(const HubSession& hub, const std::string& pipeline_id, const std::string& agent_id,
                      const std::string& schema_name) {
  Json answer = fetch_vantor(hub, agent_path(pipeline_id, agent_id) + "/discovery/tables", "GET",
                             with_params({{"schema", schema_name}}));
  if (answer.is_object() && answer.contains("tables")) return answer["tables"];
  if (answer.is_array()) return answer;
  // A text answer is printed as it is; any other shape is printed through masked_json_text rather
  // than raw.
  print_line("Unexpected response format from get_agent_tables: " +
             (answer.is_string() ? answer.get<std::string>() : masked_json_text(answer)));
  // An unexpected shape, such as a map without "tables" or a bare number, is not an error: the
  // caller gets an empty list.
  return Json::array();
}

Json get_table_columns(const HubSession& hub, const std::string& pipeline_id, const std::string& agent_id,
                       const std::string& schema_name, const std::string& table_name) {
  // Columns are asked for with tableschema and tablename, not the schema key that the table call
  // uses.
  return fetch_vantor(hub, agent_path(pipeline_id, agent_id) + "/discovery/columns", "GET",
                      with_params({{"tableschema", schema_name}, {"tablename", table_name}}));
}

Json get_node_info(const HubSession& hub, const std::string& pipeline_id, const std::string& agent_id) {
  return fetch_vantor(hub, agent_path(pipeline_id, agent_id) + "/discovery/node-info");
}

}  // namespace qv
