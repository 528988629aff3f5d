// Multi-table entities read back into chain members: one table entry per
// member table, all bound by one chainId.
#include <map>
#include <set>

#include "log/log.h"
#include "package/column_entries.h"
#include "package/field_reading.h"
#include "package/schema_building.h"

namespace qv::package {
namespace {

// Member name -> its list of column (or key) records, from a flat list that
// alternates a header map naming the member and the member's list.
std::map<std::string, Json> per_member(const Json& alternating) {
  std::map<std::string, Json> out;
  if (!alternating.is_array()) return out;
  // Walks in steps of two, header at i and list at i+1. Example:
  // [{"name":"a"},[c1,5,c2],{"name":"b"},[c3]] gives {"a":[c1,c2],"b":[c3]}. A trailing header
  // pairs with an empty list, and a repeated name replaces the earlier list.
  for (size_t i = 0; i < alternating.size(); i += 2) {
    const Json& header = alternating[i];
    // Declared inside the loop so that `list` can bind to it when the pair has no second element.
    const Json empty = Json::array();
    const Json& list = i + 1 < alternating.size() ? alternating[i + 1] : empty;
    if (!header.is_object() || !truthy(member(header, "name")) || !list.is_array()) continue;
    Json maps = Json::array();
    for (const auto& item : list)
      if (item.is_object()) maps.push_back(item);
    out[text_of(header["name"])] = std::move(maps);
  }
  return out;
}

// Keeps the key names in first-seen order with duplicates removed; records without a name are
// skipped.
Json member_key_names(const Json& key_records) {
  Json names = Json::array();
  std::set<std::string> seen;
  for (const auto& k : key_records) {
    if (!truthy(member(k, "name"))) continue;
    std::string name = text_of(k["name"]);
    if (seen.insert(name).second) names.push_back(name);
  }
  return names;
}

}  // namespace

void add_multi_table_entity(TemplateModel& model, const Json& entity, const Json& source, const Json& target,
                            const GroupMaps& groups) {
  const std::string entity_name = text_of(entity["entityName"]);
  const Json& tables = member(source, "tables");
  if (!tables.is_array() || tables.empty()) {
    log_warning("MultiTable entity " + entity_name + " has no tables. Skipping.");
    return;
  }
  // Schema and chain id both come from the first table only. For example, a first table "orders"
  // gives chainId "multitable_orders" for every member.
  const Json& first = tables[0];
  if (!truthy(member(first, "schema")) || !truthy(member(first, "name"))) {
    log_warning("Unable to determine schema for MultiTable entity " + entity_name + ". Skipping.");
    return;
  }
  const std::string schema = text_of(first["schema"]);
  const std::string chain_id = "multitable_" + text_of(first["name"]);
  const std::string group = entity_group_name(entity, groups);

  const Json& target_tables = member(target, "tables");
  // The target schema falls back to the source schema unless the first target table names one.
  std::string target_schema = schema;
  if (target_tables.is_array() && !target_tables.empty() && truthy(member(target_tables[0], "schema")))
    target_schema = text_of(target_tables[0]["schema"]);
  SchemaRecord& record = model.record(schema, target_schema);

  const std::map<std::string, Json> columns = per_member(member(source, "columns"));
  const std::map<std::string, Json> keys = per_member(member(source, "keys"));
  bool any_keys = false;
  // When any member has key records, keys are read only from key records for every member, so a
  // member without its own records gets none. Otherwise keys are derived from the column records.
  for (const auto& [name, list] : keys) any_keys = any_keys || !list.empty();
  // Target names are matched to source tables by position, and only when both lists have the same
  // length.
  const bool same_count = target_tables.is_array() && target_tables.size() == tables.size();

  for (size_t i = 0; i < tables.size(); ++i) {
    const Json& table = tables[i];
    if (!truthy(member(table, "name"))) continue;
    const std::string name = text_of(table["name"]);
    record.whitelist.insert(name);
    Json& entry = record.entry(name);
    // An existing entry keeps its name, columns and keys. entityName, chainId and groupId are
    // written again each time, and whereClause whenever one is found.
    if (!entry.contains("name")) {
      std::string target_name = name;
      if (same_count && truthy(member(target_tables[i], "name"))) target_name = text_of(target_tables[i]["name"]);
      entry["name"] = target_name;
    }
    entry["entityName"] = entity_name;
    entry["chainId"] = chain_id;
    if (!group.empty()) entry["groupId"] = group;
    auto member_columns = columns.find(name);
    // Columns are filled only when this member has column records. Records without a name produce
    // no column entry.
    if (member_columns != columns.end() && !member_columns->second.empty() && !entry.contains("columns")) {
      Json list = Json::array();
      for (const auto& c : member_columns->second)
        if (truthy(member(c, "name"))) list.push_back(chain_column_entry(c));
      entry["columns"] = std::move(list);
    }
    if (!entry.contains("keys")) {
      Json names = Json::array();
      if (any_keys) {
        auto member_keys = keys.find(name);
        if (member_keys != keys.end()) names = member_key_names(member_keys->second);
      } else if (member_columns != columns.end()) {
        for (const auto& k : key_column_names(member_columns->second)) names.push_back(k);
      }
      // An empty key list is not written, so the entry stays without `keys`.
      if (!names.empty()) entry["keys"] = std::move(names);
    }
    const std::string where = where_clause_of(source, schema, name);
    if (!where.empty()) entry["whereClause"] = where;
  }
}

}  // namespace qv::package
