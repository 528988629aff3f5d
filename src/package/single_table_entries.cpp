// Single-table and document entities read back into table entries.
#include <set>

#include "engine/field_function_utils.h"
#include "log/log.h"
#include "package/column_entries.h"
#include "package/field_reading.h"
#include "package/filter_inversion.h"
#include "package/schema_building.h"

namespace qv::package {
namespace {

const Json kDefaultOperations = Json::array({"INSERT", "DELETE", "UPDATE", "TRUNCATE"});
const char* const kSourceTypeKeysNotExported[] = {"type", "partitionSettings", "unchangedDataFilterType"};

struct Place {
  std::string schema, table, target_schema, target_table;
};

std::optional<Place> place_of(const Json& entity, const Json& source, const Json& target) {
  const std::string entity_name = text_of(entity["entityName"]);
  const Json& table = member(source, "table");
  std::string schema = truthy(member(table, "schema")) ? text_of(table["schema"]) : "";
  std::string name = truthy(member(table, "name")) ? text_of(table["name"]) : "";
  const size_t dot = entity_name.find('.');
  if ((schema.empty() || name.empty()) && dot != std::string::npos) {
    if (schema.empty()) schema = entity_name.substr(0, dot);
    if (name.empty()) name = entity_name.substr(dot + 1);
  }
  if (schema.empty() || name.empty()) {
    log_warning("Unable to determine source schema/table for entity " + entity_name + ". Skipping.");
    return std::nullopt;
  }
  const Json& target_table = member(target, "table");
  const Json& object = member(target, "entityObject");
  Place p{schema, name, schema, name};
  if (truthy(member(target_table, "schema")))
    p.target_schema = text_of(target_table["schema"]);
  else if (truthy(member(object, "scope")))
    p.target_schema = text_of(object["scope"]);
  if (truthy(member(target_table, "name")))
    p.target_table = text_of(target_table["name"]);
  else if (truthy(member(object, "collection")))
    p.target_table = text_of(object["collection"]);
  return p;
}

// The entry key: the table name, or the first free "{table}@@{n}" when an
// entry of another entity already holds it.
std::string entry_key(const SchemaRecord& record, const Place& p, const std::string& entity_name) {
  const Json* existing = record.find(p.table);
  if (!existing) return p.table;
  const Json& existing_name = member(*existing, "entityName");
  if (!truthy(existing_name) || text_of(existing_name) == entity_name) return p.table;
  std::string key;
  for (int n = 2;; ++n) {
    key = p.table + "@@" + std::to_string(n);
    if (!record.find(key)) break;
  }
  log_warning("Duplicate source table detected: " + p.schema + "." + p.table + " used in multiple entities (" +
              text_of(existing_name) + ", " + entity_name + "). Creating separate entry as '" + key + "'");
  return key;
}

Json key_names(const Json& source) {
  Json keys = Json::array();
  const Json& records = member(source, "keys");
  if (records.is_array())
    for (const auto& k : records)
      if (truthy(member(k, "name"))) keys.push_back(k["name"]);
  if (keys.empty())
    for (const auto& name : key_column_names(member(source, "columns"))) keys.push_back(name);
  return keys;
}

void add_columns(Json& entry, const Json& entity, const Json& source, const Json& target, const Json& target_type,
                 const std::string& table) {
  const Json* source_columns = nonempty_list(source, "columns");
  const Json* target_columns = nonempty_list(target, "columns");
  Json entries = Json::array();
  if (source_columns && target_columns) {
    const Json* matrix = nonempty_list(entity, "columnsMappingMatrix");
    if (!matrix) matrix = nonempty_list(target_type, "columnsMappingMatrix");
    const Json empty = Json::array();
    log_info("Table " + table + ": columnsMappingMatrix has " + std::to_string(matrix ? matrix->size() : 0) +
             " entries");
    entries = explicit_column_entries(*source_columns, *target_columns, matrix ? *matrix : empty, table);
  }
  if (const Json* functions = nonempty_list(target_type, "fieldFunctions")) {
    attach_field_functions_to_column_entries(entries, *functions, member(target, "columns"));
    int with_expression = 0;
    for (const auto& e : entries) with_expression += e.contains("expression") ? 1 : 0;
    log_info("Exported " + std::to_string(with_expression) + " field function expression(s) for " + table);
  }
  if (!entries.empty()) entry["columns"] = std::move(entries);
}

// documentKey from the target's keyMapping: column ids back to source names.
void add_document_key(Json& entry, const Json& source, const Json& target, const std::string& table) {
  const Json& mapping = member(target, "keyMapping");
  if (!mapping.is_object() || mapping.empty()) return;
  Json names = Json::array();
  const Json& ids = member(mapping, "keys");
  if (ids.is_array()) {
    for (const auto& kid : ids) {
      std::optional<long long> wanted = whole_number(kid);
      if (!wanted) {
        log_debug("Skipping non-numeric document key column ID " + text_of(kid) + " for table " + table);
        continue;
      }
      std::optional<std::string> found;
      const Json& columns = member(source, "columns");
      if (columns.is_array())
        for (const auto& c : columns)
          if (whole_number(member(c, "id")) == wanted) {
            found = text_of(member(c, "name"));
            break;
          }
      if (found)
        names.push_back(*found);
      else
        log_warning("Unable to map document key column ID " + std::to_string(*wanted) +
                    " back to a column name for table " + table);
    }
  }
  if (names.empty()) return;
  const Json& prefix = member(mapping, "prefix");
  const Json& suffix = member(mapping, "suffix");
  const Json& separator = member(mapping, "separator");
  entry["documentKey"] = Json{{"prefix", prefix.is_null() ? Json("") : prefix},
                              {"suffix", suffix.is_null() ? Json("") : suffix},
                              {"separator", separator.is_null() ? Json("-") : separator},
                              {"keys", std::move(names)}};
}

Json source_custom_properties(const Json& source) {
  Json out = Json::object();
  const Json& type = member(source, "entityType");
  if (!type.is_object()) return out;
  for (const auto& [key, value] : type.items()) {
    bool skipped = false;
    for (const char* k : kSourceTypeKeysNotExported) skipped = skipped || key == k;
    if (!skipped) out[key] = value;
  }
  return out;
}

Json target_custom_properties(const Json& target, const Json& target_type) {
  const Json& own = member(target, "customProperties");
  Json out = own.is_object() ? own : Json::object();
  if (const Json* udf = nonempty_list(target_type, "udf")) {
    out["udf"] = *udf;
  } else {
    const Json& info = member(target_type, "mappingFunctionInfo");
    if (info.is_object() && truthy(member(info, "name"))) {
      Json reference = Json{{"name", info["name"]}};
      if (!member(info, "type").is_null()) reference["type"] = info["type"];
      out["udf"] = Json::array({std::move(reference)});
    }
  }
  const Json& concurrency = member(target_type, "snapshotWritingConcurrency");
  if (concurrency.is_number_integer() && concurrency.get<long long>() != 1)
    out["snapshotWritingConcurrency"] = concurrency;
  for (const char* flag : {"useBulkOperationsDuringCDC", "useBulkOperationsWhileSnapshot"})
    if (member(target_type, flag) == true) out[flag] = true;
  const Json& operations = member(target_type, "allowedOperations");
  if (operations.is_array() && !operations.empty() && operations != kDefaultOperations)
    out["allowedOperations"] = operations;
  return out;
}

}  // namespace

void add_single_table_entity(TemplateModel& model, const Json& entity, const Json& source, const Json& target,
                             const GroupMaps& groups) {
  const std::string entity_name = text_of(entity["entityName"]);
  std::optional<Place> p = place_of(entity, source, target);
  if (!p) return;
  SchemaRecord& record = model.record(p->schema, p->target_schema);
  const std::string key = entry_key(record, *p, entity_name);
  record.whitelist.insert(key);

  const Json& target_type = member(target, "entityType");
  Json entry = Json::object();
  entry["name"] = p->target_table;
  entry["entityName"] = entity_name;
  if (key != p->table) entry["sourceTableName"] = p->table;
  const std::string group = entity_group_name(entity, groups);
  if (!group.empty()) entry["groupId"] = group;
  Json keys = key_names(source);
  if (!keys.empty()) entry["keys"] = std::move(keys);
  const std::string where = where_clause_of(source, p->schema, p->table);
  if (!where.empty()) entry["whereClause"] = where;
  add_columns(entry, entity, source, target, target_type, p->table);
  for (const char* filter : {"filter", "snapshotDeleteFilter"}) {
    Json inverted = invert_filter(member(target_type, filter));
    if (!inverted.empty()) entry[filter] = std::move(inverted);
  }
  if (nonempty_list(target_type, "tablesWithUnlockedSchema")) entry["unlockedSchema"] = true;
  add_document_key(entry, source, target, p->table);
  Json custom = Json::object();
  Json source_properties = source_custom_properties(source);
  Json target_properties = target_custom_properties(target, target_type);
  if (!source_properties.empty()) custom["source"] = std::move(source_properties);
  if (!target_properties.empty()) custom["target"] = std::move(target_properties);
  if (!custom.empty()) entry["customProperties"] = std::move(custom);
  record.put(key, std::move(entry));
}

}  // namespace qv::package
