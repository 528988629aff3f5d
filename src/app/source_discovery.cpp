/*
 * Finds a pipeline's SOURCE agent and reads what the hub discovers through it: schema names, the
 * table names of one schema, and the primary keys and column metadata of one table. Each
 * hub-facing function at the end first reads the pipeline's agents to get the SOURCE agent's ID.
 * It then makes one discovery call and hands the answer to a pure reader. Readers pick among
 * candidate keys with first_truthy, so a present but empty or zero value counts as missing. An
 * unusable agent list throws SourceAgentError, while a discovery answer of an unknown shape gives
 * an empty result, usually after a logged warning.
 */
#include "app/source_discovery.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "core/secrets.h"
#include "hub/discovery_api.h"
#include "hub/discovery_listing_api.h"
#include "log/log.h"

namespace qv {
namespace {

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// Text of a name value: text as it is, other scalars in their JSON form.
std::string name_text(const Json& value) {
  // Null gives "", so an absent value and an empty name are dropped alike by the callers.
  if (value.is_null()) return "";
  return value.is_string() ? value.get<std::string>() : to_json_text(value);
}

// Null, false, zero, and empty text, lists and maps are falsy, and everything else is truthy, so
// "0" is truthy but 0 is not.
bool is_truthy(const Json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_string() || value.is_array() || value.is_object()) return !value.empty();
  if (value.is_number()) return value.get<double>() != 0;
  return true;
}

// The first member of `keys` whose value is truthy; null when none is.
Json first_truthy(const Json& map, std::initializer_list<const char*> keys) {
  // Keys are tried in order, and a value that is present but falsy is passed over: {"schemas": [],
  // "items": ["a"]} yields the items list.
  for (const char* key : keys)
    if (auto it = map.find(key); it != map.end() && is_truthy(*it)) return *it;
  return nullptr;
}

}  // namespace

Json read_pipeline_agents(const HubSession& hub, const std::string& pipeline_id) {
  Json agents = get_pipeline_agents(hub, pipeline_id);
  // Null, or a map that wraps the list, is refused rather than searched for a list inside it.
  if (!agents.is_array())
    throw SourceAgentError("Unexpected agents payload for pipeline " + quoted(pipeline_id) + ": " +
                           masked_json_text(agents));
  return agents;
}

Json first_agent_of_type(const Json& agents, const std::string& agent_type) {
  if (!agents.is_array()) return nullptr;
  for (const auto& agent : agents)
    if (agent.is_object() && agent.value("agentType", Json()) == Json(agent_type)) return agent;
  return nullptr;
}

std::string agent_id_of(const Json& agent) {
  if (!agent.is_object()) return "";
  // A falsy agentId falls back to id: {"agentId": "", "id": 7} yields "7".
  std::string id = name_text(first_truthy(agent, {"agentId"}));
  if (id.empty()) id = name_text(first_truthy(agent, {"id"}));
  return id;
}

std::string source_agent_id_of(const Json& agents, const std::string& pipeline_id) {
  // Only the first SOURCE agent counts: if it lacks an ID, this throws even when a later SOURCE
  // agent has one.
  Json source = first_agent_of_type(agents, "SOURCE");
  if (source.is_null()) throw SourceAgentError("No SOURCE agent found for pipeline " + quoted(pipeline_id));
  std::string id = agent_id_of(source);
  if (id.empty()) throw SourceAgentError("SOURCE agent for pipeline " + quoted(pipeline_id) + " is missing an ID");
  return id;
}

std::string source_agent_id(const HubSession& hub, const std::string& pipeline_id) {
  return source_agent_id_of(read_pipeline_agents(hub, pipeline_id), pipeline_id);
}

std::vector<std::string> schema_names_from_answer(const Json& answer, const std::string& pipeline_id) {
  Json items;
  // A map is read through its schemas member, else its items member; a map with neither yields
  // nothing, without a warning.
  if (answer.is_object())
    items = first_truthy(answer, {"schemas", "items"});
  else if (answer.is_array())
    items = answer;
  else
    log_warning(fmt::format("Unexpected schemas discovery response for pipeline {}: {}", escape_control_characters(pipeline_id),
                            to_json_text(answer)));
  std::vector<std::string> names;
  if (!items.is_array()) return names;
  for (const auto& item : items) {
    std::string name;
    // [{"schemaName": "sales"}, "hr", 5] gives sales and hr, because other kinds of item and empty
    // names are dropped.
    if (item.is_string())
      name = item.get<std::string>();
    else if (item.is_object())
      name = name_text(first_truthy(item, {"schema", "schemaName", "name"}));
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

std::string listed_table_name(const Json& entry) {
  if (entry.is_string()) return entry.get<std::string>();
  if (entry.is_object()) return name_text(first_truthy(entry, {"name", "tableName"}));
  return "";
}

std::vector<std::string> table_names_from_answer(const Json& tables, const std::string& pipeline_id,
                                                 const std::string& schema) {
  std::vector<std::string> names;
  // Unlike the schema reader, this one does not accept a map that wraps the list.
  if (!tables.is_array()) {
    log_warning(fmt::format("Unexpected tables discovery response for pipeline {} schema {}: {}", escape_control_characters(pipeline_id),
                            escape_control_characters(schema), to_json_text(tables)));
    return names;
  }
  for (const auto& entry : tables)
    if (std::string name = listed_table_name(entry); !name.empty()) names.push_back(name);
  // Sorting is in byte order, so Zeta sorts before alpha; duplicates stay.
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<Json> discovered_columns(const Json& answer, const std::string& pipeline_id, const std::string& schema,
                                       const std::string& table) {
  if (!answer.is_object()) {
    log_warning(fmt::format("Unexpected columns discovery response for pipeline {} schema {} table {}: {}",
                            escape_control_characters(pipeline_id), escape_control_characters(schema), escape_control_characters(table), to_json_text(answer)));
    return std::nullopt;
  }
  auto it = answer.find("columns");
  // A columns value that is not a list counts as absent; an empty list is a valid answer with no
  // columns.
  if (it == answer.end() || !it->is_array()) {
    log_warning(fmt::format("Columns discovery payload missing 'columns' list for pipeline {} schema {} table {}: {}",
                            escape_control_characters(pipeline_id), escape_control_characters(schema), escape_control_characters(table), to_json_text(answer)));
    return std::nullopt;
  }
  return *it;
}

std::vector<std::string> primary_key_names(const Json& columns) {
  std::vector<std::string> names;
  std::set<std::string> seen;
  if (!columns.is_array()) return names;
  for (const auto& column : columns) {
    // Only the JSON value true marks a key; the text "true" or the number 1 does not.
    if (!column.is_object() || column.value("isPrimaryKey", Json()) != Json(true)) continue;
    std::string name = name_text(column.value("name", Json()));
    if (!name.empty() && seen.insert(name).second) names.push_back(name);
  }
  return names;
}

Json column_metadata(const Json& columns, const std::string& schema, const std::string& table) {
  Json entries = Json::array();
  if (!columns.is_array()) return entries;
  // The fallback applies only to an absent key: "dataLength": null is copied as null, not 0.
  auto member = [](const Json& column, const char* key, const Json& fallback) {
    auto it = column.find(key);
    return it == column.end() ? fallback : *it;
  };
  // In [5, {"name": "a"}], column a is at position 2 and gets id 2 when its id is absent or null.
  int position = 0;
  for (const auto& column : columns) {
    ++position;  // every item counts, skipped ones included
    if (!column.is_object()) continue;
    const Json name = member(column, "name", nullptr);
    // The name needs non-empty text but keeps its JSON value, so a numeric name stays a number in
    // the entry.
    if (name_text(name).empty()) continue;
    Json id = member(column, "id", nullptr);
    if (id.is_null()) {
      log_warning(fmt::format("Column '{}' in table {}.{} is missing 'id' field in API response, using fallback index {}",
                              escape_control_characters(name_text(name)), escape_control_characters(schema), escape_control_characters(table), position));
      id = position;
    }
    Json entry = Json::object();
    entry["name"] = name;
    entry["type"] = member(column, "type", nullptr);
    entry["dataLength"] = member(column, "dataLength", 0);
    entry["numericPrecision"] = member(column, "numericPrecision", 0);
    entry["numericScale"] = member(column, "numericScale", 0);
    entry["isNullable"] = member(column, "isNullable", false);
    entry["id"] = id;
    // Defaults to the id chosen above, which may itself be the fallback position.
    entry["ordinalPosition"] = member(column, "ordinalPosition", id);
    if (Json char_set = member(column, "charSet", nullptr); !char_set.is_null()) entry["charSet"] = char_set;
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<std::string> list_source_schemas(const HubSession& hub, const std::string& pipeline_id) {
  // The agent lookup comes first, so SourceAgentError stops the call before any discovery request
  // is made.
  const std::string agent_id = source_agent_id(hub, pipeline_id);
  return schema_names_from_answer(discover_schemas(hub, pipeline_id, agent_id), pipeline_id);
}

std::vector<std::string> list_source_tables(const HubSession& hub, const std::string& pipeline_id,
                                            const std::string& schema) {
  const std::string agent_id = source_agent_id(hub, pipeline_id);
  return table_names_from_answer(get_agent_tables(hub, pipeline_id, agent_id, schema), pipeline_id, schema);
}

std::vector<std::string> discover_primary_key_names(const HubSession& hub, const std::string& pipeline_id,
                                                    const std::string& schema, const std::string& table) {
  const std::string agent_id = source_agent_id(hub, pipeline_id);
  // A malformed answer gives no keys, just like a table without keys; only the logged warning
  // tells the two apart.
  auto columns = discovered_columns(get_table_columns(hub, pipeline_id, agent_id, schema, table), pipeline_id,
                                    schema, table);
  return columns ? primary_key_names(*columns) : std::vector<std::string>{};
}

Json discover_column_metadata_for_table(const HubSession& hub, const std::string& pipeline_id,
                                        const std::string& schema, const std::string& table) {
  const std::string agent_id = source_agent_id(hub, pipeline_id);
  auto columns = discovered_columns(get_table_columns(hub, pipeline_id, agent_id, schema, table), pipeline_id,
                                    schema, table);
  return columns ? column_metadata(*columns, schema, table) : Json::array();
}

}  // namespace qv
