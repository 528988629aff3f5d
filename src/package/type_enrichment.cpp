/*
 * Fills null column types in the model's table entries by asking the hub's live discovery for each
 * source table's columns. The agent to ask is taken from the first entity whose source carries a
 * truthy agentId; without one, nothing is asked. Each qualifying entry costs one get_table_columns
 * call, and the discovered columns are matched to the entry's columns by source name.
 */
#include "package/type_enrichment.h"

#include "hub/discovery_api.h"
#include "log/log.h"
#include "package/entity_reading.h"
#include "package/field_reading.h"

namespace qv::package {
namespace {

const char* const kPrefix = "enrich_null_column_types_from_discovery: ";

std::string source_agent_id(const Json& entities) {
  if (!entities.is_array()) return {};
  for (const auto& e : entities) {
    auto [source, target] = extract_source_and_target(e);
    if (source && truthy(member(*source, "agentId"))) return text_of((*source)["agentId"]);
  }
  return {};
}

bool qualifies(const Json& entry) {
  const Json& columns = member(entry, "columns");
  // An entry does not qualify when it has no columns, or when any column is not an object, lacks a
  // source key or already has a type.
  if (!columns.is_array() || columns.empty()) return false;
  for (const auto& c : columns)
    if (!c.is_object() || !c.contains("source") || !member(c, "type").is_null()) return false;
  return true;
}

// Types from the discovered columns; true when at least one was filled.
bool fill_types(Json& columns, const Json& discovered, const std::string& where) {
  int filled = 0;
  for (auto& c : columns) {
    // Columns that already have a type are left as they are.
    if (!c["type"].is_null()) continue;
    for (const auto& d : discovered) {
      // The discovered name is compared with the column's source as JSON values, and the search
      // stops at the first name match even when that match has no usable type.
      if (!d.is_object() || member(d, "name") != c["source"]) continue;
      // A truthy dataType wins over type: {name: "id", dataType: "bigint", type: "int"} gives
      // "bigint".
      const Json& type = truthy(member(d, "dataType")) ? d["dataType"] : member(d, "type");
      if (truthy(type)) {
        c["type"] = type;
        ++filled;
      }
      break;
    }
  }
  if (filled == 0) {
    log_warning(std::string(kPrefix) + "discovery found no matching columns for " + where);
    return false;
  }
  // With 3 columns of which 2 are matched, the line reads "filled 2/3".
  log_info(std::string(kPrefix) + "filled " + std::to_string(filled) + "/" + std::to_string(columns.size()) +
           " null column types for " + where + " via live discovery");
  return true;
}

}  // namespace

int enrich_null_column_types_from_discovery(TemplateModel& model, const Json& entities, const HubSession& hub,
                                            const std::string& pipeline_id) {
  const std::string agent_id = source_agent_id(entities);
  if (agent_id.empty()) {
    log_warning(std::string(kPrefix) + "could not determine source agent ID – skipping enrichment");
    return 0;
  }
  int enriched = 0;
  for (auto& [schema, record] : model.records()) {
    for (auto& [table, entry] : record.entries()) {
      if (!qualifies(entry)) continue;
      const std::string where = schema + "." + table;
      // Failures are caught per table, so one failed request leaves the remaining tables to be
      // tried.
      try {
        const Json answer = get_table_columns(hub, pipeline_id, agent_id, schema, table);
        const Json& discovered = member(answer, "columns");
        if (!discovered.is_array()) {
          log_warning(std::string(kPrefix) + "discovery returned no columns for " + where + " – leaving type as null");
          continue;
        }
        if (fill_types(entry["columns"], discovered, where)) ++enriched;
      } catch (const std::exception& e) {
        log_warning(std::string(kPrefix) + "failed for " + where + ": " + e.what());
      }
    }
  }
  // The count is of entries with at least one filled type, not of columns.
  return enriched;
}

}  // namespace qv::package
