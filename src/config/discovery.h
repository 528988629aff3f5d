// Discovery calls on the hub (pipeline configuration, agents, tables, columns,
// node information) and the generated table identifier used when discovery
// gives none. Hub failures propagate as VantorRequestError, unchanged.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.h"

namespace qv {

// GET /pipelines/{pipeline_id}/config?include_secrets=true
Json get_pipeline_config(const std::string& token, const std::string& pipeline_id);
// The configuration's "agents" list; an empty map when the member is absent.
Json get_pipeline_agents(const std::string& token, const std::string& pipeline_id);
// GET .../agents/{agent_id}/discovery/tables?schema=...: the list of tables
// (the answer's "tables", or the answer when it is a list); any other answer
// prints "Unexpected response format from get_agent_tables: ..." and gives [].
Json get_agent_tables(const std::string& token, const std::string& pipeline_id,
                      const std::string& agent_id, const std::string& schema_name);
// GET .../discovery/columns?tableschema=...&tablename=...: the answer as it is
// (a map whose "columns" lists the discovered columns).
Json get_table_columns(const std::string& token, const std::string& pipeline_id,
                       const std::string& agent_id, const std::string& schema_name,
                       const std::string& table_name);
// GET .../discovery/node-info: the agent's node information (dataTypesMatrix,
// dataTypeCompatibilityMatrix, ...).
Json get_node_info(const std::string& token, const std::string& pipeline_id,
                   const std::string& agent_id);

// Java's String.hashCode over the text's code points (UTF-8 decoded), as a
// signed 32-bit value: "abc" -> 96354, "public.customers" -> -657108208.
std::int32_t compute_java_hashcode(std::string_view text);
// compute_java_hashcode(schema + "." + table).
std::int32_t get_table_id(std::string_view schema_name, std::string_view table_name);

}  // namespace qv
