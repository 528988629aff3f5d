/*
 * Builds pieces of a single-table entity as JSON: the agent type for a kind, the source agent
 * entity, the head of a target entityType, the checked snapshot write method and the document key
 * object. Each function reads only its arguments. Outcomes that need reporting are handed to
 * callbacks (warn, missing, id_of), so the caller decides how to log or raise.
 */
#include "core/json_fields.h"
#include "engine/entity_parts.h"

#include <fmt/format.h>

#include "core/text.h"
#include "engine/column_shaping.h"
#include "engine/create_all_entities.h"
#include "log/log.h"

namespace qv {
namespace {

}  // namespace

// The test is a case-insensitive substring check: "NoSQL" anywhere in the kind gives NoSqlEntity,
// while "SQL" gives SingleTable.
std::string agent_entity_type(const std::string& kind) {
  return contains_ci(kind, "nosql") ? "NoSqlEntity" : "SingleTable";
}

// The result is always a JSON string, whatever the id's JSON type.
Json table_id_text(const Json& id) { return Json(scalar_text(id)); }

// The key schema.table names the single tablesProperties entry. That entry holds whereClause only
// when the table entry has a non-empty one, otherwise it is an empty map. entityType is a copy of
// the properties with type forced to Source, while customProperties keeps the properties without
// type.
Json build_source_agent_entity(const SourceAgentParts& p) {
  const std::string table_key = p.schema + "." + p.table_name;
  Json entity_type = p.properties;
  entity_type["type"] = "Source";
  Json table_properties = Json::object();
  if (has_value(p.entry, "whereClause") && !scalar_text(p.entry["whereClause"]).empty()) {
    const std::string where = scalar_text(p.entry["whereClause"]);
    table_properties["whereClause"] = where;
    log_info(fmt::format("Added whereClause for {}: {}", table_key, where));
  }
  Json agent = Json::object();
  agent["type"] = agent_entity_type(p.kind);
  agent["entityType"] = std::move(entity_type);
  agent["agentId"] = p.agent_id;
  agent["entityObject"] = {{"id", table_id_text(p.table_id)}, {"scope", p.schema}, {"collection", p.table_name}};
  agent["table"] = {{"id", table_id_text(p.table_id)}, {"name", p.table_name}, {"schema", p.schema}};
  agent["columns"] = p.columns;
  agent["customProperties"] = p.properties;
  agent["tablesProperties"] = Json::object();
  agent["tablesProperties"][table_key] = std::move(table_properties);
  return agent;
}

Json target_entity_type_head(const Json& target_properties, const Json& filter, const Json& delete_filter,
                             const Json& udf_list) {
  const Json& props = target_properties;
  Json type = Json::object();
  // Copies every target property except udf and the five keys that are set explicitly below.
  // skipDeletion is therefore dropped from the type, and the other four always come from the
  // computed values.
  for (auto it = props.begin(); it != props.end(); ++it) {
    const std::string& k = it.key();
    if (k == "udf" || k == "skipDeletion" || k == "allowedOperations" || k == "snapshotWritingConcurrency" ||
        k == "useBulkOperationsDuringCDC" || k == "useBulkOperationsWhileSnapshot")
      continue;
    type[k] = it.value();
  }
  type["type"] = "Target";
  type["allowedOperations"] = get_allowed_operations(props);
  // Defaults when the property is absent: concurrency 1, and both bulk switches false.
  type["snapshotWritingConcurrency"] = value_or(props, "snapshotWritingConcurrency", 1);
  type["useBulkOperationsDuringCDC"] = value_or(props, "useBulkOperationsDuringCDC", false);
  type["useBulkOperationsWhileSnapshot"] = value_or(props, "useBulkOperationsWhileSnapshot", false);
  if (!filter.is_null()) type["filter"] = filter;
  if (!delete_filter.is_null()) type["snapshotDeleteFilter"] = delete_filter;
  // The first function also becomes mappingFunctionInfo. An empty udf list, or one that is not a
  // list, adds neither key.
  if (udf_list.is_array() && !udf_list.empty()) {
    type["udf"] = udf_list;
    type["mappingFunctionInfo"] = udf_list[0];
  }
  return type;
}

// Example: "insert" gives INSERT. "merge" calls warn with the upper-cased MERGE and gives UPSERT.
std::string checked_snapshot_write_method(const Json& entry,
                                          const std::function<void(const std::string&)>& warn) {
  std::string method =
      to_upper(has_value(entry, "snapshotWriteMethod") ? scalar_text(entry["snapshotWriteMethod"]) : "UPSERT");
  if (method == "UPSERT" || method == "INSERT") return method;
  warn(method);
  return "UPSERT";
}

// Key names are matched exactly against discovered column names, in key order. An unmatched name
// goes to missing and is left out, so keys can be shorter than the list as written. prefix and
// suffix default to empty, and separator defaults to "-".
Json document_key_object(const Json& entry, const Json& discovered,
                         const std::function<void(const std::string&)>& missing,
                         const std::function<Json(const Json& column)>& id_of) {
  if (!entry.is_object() || !entry.contains("documentKey") || !entry["documentKey"].is_object()) return Json();
  const Json& dk = entry["documentKey"];
  Json ids = Json::array();
  if (dk.contains("keys") && dk["keys"].is_array()) {
    for (const auto& k : dk["keys"]) {
      const std::string key_name = scalar_text(k);
      const Json* found = nullptr;
      for (const auto& c : discovered)
        if (c.is_object() && c.contains("name") && scalar_text(c["name"]) == key_name) {
          found = &c;
          break;
        }
      if (found)
        ids.push_back(id_of(*found));
      else
        missing(key_name);
    }
  }
  Json out = Json::object();
  out["prefix"] = value_or(dk, "prefix", "");
  out["suffix"] = value_or(dk, "suffix", "");
  out["separator"] = value_or(dk, "separator", "-");
  out["keys"] = std::move(ids);
  return out;
}

}  // namespace qv
