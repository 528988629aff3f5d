// First pass of the driver: one single-table entity per discovered source
// table of the schema section.
#include <fmt/format.h>

#include "config/discovery.h"
#include "config/filters.h"
#include "core/errors.h"
#include "core/secrets.h"
#include "core/text.h"
#include "engine/column_shaping.h"
#include "engine/create_all_entities.h"
#include "engine/driver_provisioning.h"
#include "engine/driver_state.h"
#include "engine/pending_steps.h"
#include "engine/read_ahead.h"
#include "log/log.h"

namespace qv {
namespace {


// True only for the JSON boolean true; the string "true" and the number 1 do not count.
bool is_true(const Json& map, const char* key) {
  return map.is_object() && map.contains(key) && map[key] == Json(true);
}

// Example: "LIB.ORDERS" gives "ORDERS", "A.B.C" gives "C", and a name without a dot comes back
// whole.
std::string after_last_dot(const std::string& name) {
  const auto pos = name.rfind('.');
  return pos == std::string::npos ? name : name.substr(pos + 1);
}

// The table's entry in `custom` and its key (first pass matching rules),
// with what the driver says about the match; logs nothing.
struct EntryMatch {
  // The custom key the entry was found under, or the table name when nothing matched.
  std::string key;
  Json entry = Json::object();
  bool duplicate_table = false;  // found through its sourceTableName
  bool bare_name = false;        // a library-qualified name matched by its bare name
  bool empty_entry = false;      // the entry is present but null
};

// Matching order: first a non-empty map under the exact table name, then the sourceTableName
// index, then the bare name of a dotted name, then the exact name holding null or an empty map.
// Example: discovered LIB.ORDERS, with no non-empty LIB.ORDERS entry but an ORDERS key present,
// matches ORDERS and sets bare_name.
EntryMatch match_entry(const DriverRun& run, const std::string& table_name) {
  const Json& custom = run.custom;
  EntryMatch m;
  m.key = table_name;
  if (custom.contains(table_name) && custom[table_name].is_object() && !custom[table_name].empty()) {
    m.entry = custom[table_name];
    return m;
  }
  if (auto it = run.source_table_name_keys.find(table_name); it != run.source_table_name_keys.end()) {
    m.key = it->second;
    m.entry = custom[it->second];
    m.duplicate_table = true;
    return m;
  }
  // A dotted name takes its bare key even when the exact key exists but is empty. With neither key
  // present, the entry stays an empty map and key stays the table name.
  if (table_name.find('.') != std::string::npos && custom.contains(after_last_dot(table_name))) {
    m.key = after_last_dot(table_name);
    m.bare_name = true;
  } else if (!custom.contains(table_name)) {
    return m;
  }
  const Json& e = custom[m.key];
  // A null value is flagged and the entry stays an empty map. Any other non-map value also gives
  // an empty map, without the flag.
  m.empty_entry = e.is_null();
  if (e.is_object()) m.entry = e;
  return m;
}

// Adds the log lines for the three special matches. planned_reads calls match_entry directly and
// so logs none of them.
std::pair<std::string, Json> find_entry(DriverRun& run, const std::string& table_name) {
  EntryMatch m = match_entry(run, table_name);
  if (m.duplicate_table)
    log_info(fmt::format("Found custom config for table {} under YAML key '{}' (duplicate table)", table_name,
                         m.key));
  if (m.bare_name)
    log_info(fmt::format("Matched library-qualified table '{}' to YAML key '{}' via bare-name fallback",
                         table_name, m.key));
  if (m.empty_entry)
    log_warning(fmt::format(
        "Warning: Custom config for table {} is present but empty in YAML. Converting to empty dict.",
        table_name));
  return {std::move(m.key), std::move(m.entry)};
}

// The target table name of a table's entry. A library-qualified name
// (LIB.ORDERS for the entry ORDERS) is reduced to the bare table name; the
// test is against the entry key, so that a discovered LIB.ORDERS served by
// the entry ORDERS gets ORDERS as well. `stripped_from` receives the name as
// written when it was reduced.
std::string target_name_of(const Json& entry, const std::string& entry_key, const std::string& table_name,
                           std::string* stripped_from = nullptr) {
  // An absent or null name falls back to the discovered table name.
  const std::string name =
      entry.contains("name") && !entry["name"].is_null() ? scalar_text(entry["name"]) : table_name;
  // Example: entry key ORDERS with name LIB.ORDERS gives ORDERS and fills stripped_from. Under the
  // key LIB.ORDERS, the name LIB.ORDERS stays as written. Under the key ORDERS, the name X.ITEMS
  // stays X.ITEMS.
  if (name != entry_key && name.find('.') != std::string::npos && after_last_dot(name) == entry_key) {
    if (stripped_from) *stripped_from = name;
    return after_last_dot(name);
  }
  return name;
}

std::string agent_entity_type(const std::string& kind) {
  return contains_ci(kind, "nosql") ? "NoSqlEntity" : "SingleTable";
}

// Ids are always sent as strings, whatever their JSON type.
Json id_text(const Json& id) { return Json(scalar_text(id)); }

// Gives the column names for the discovery log line. Non-map columns are left out, and a map
// without a name gives null.
Json column_names(const Json& columns) {
  Json names = Json::array();
  for (const auto& c : columns)
    if (c.is_object()) names.push_back(c.value("name", Json()));
  return names;
}

// Whether the first pass takes a discovered table, and why not.
enum class TableSkip { None, NoName, OtherSchema, System, Blacklisted, NotWhitelisted };

struct TableSelection {
  std::string name;
  std::optional<std::string> schema;
  TableSkip skip = TableSkip::None;
};

// Checks run in this order and the first that applies wins: no name; a schema other than the
// request's (compared case-insensitively, with an empty or absent schema passing); a name starting
// with lower-case "sys"; the blacklist; the whitelist. Both lists accept the full or the bare
// name, compared case-sensitively. An empty whitelist admits every table.
TableSelection select_table(const DriverRun& run, const Json& table) {
  TableSelection out;
  if (table.is_object()) {
    if (table.contains("name") && !table["name"].is_null()) out.name = scalar_text(table["name"]);
    if (table.contains("schema") && !table["schema"].is_null()) out.schema = scalar_text(table["schema"]);
  } else if (table.is_string()) {
    out.name = table.get<std::string>();
  }
  const std::string bare_name = after_last_dot(out.name);
  if (out.name.empty())
    out.skip = TableSkip::NoName;
  else if (out.schema && !out.schema->empty() && to_lower(*out.schema) != to_lower(run.req.source_schema))
    out.skip = TableSkip::OtherSchema;
  else if (out.name.rfind("sys", 0) == 0)
    out.skip = TableSkip::System;
  else if (!run.blacklist.empty() && (run.blacklist.count(out.name) || run.blacklist.count(bare_name)))
    out.skip = TableSkip::Blacklisted;
  else if (!run.whitelist.empty() && !run.whitelist.count(out.name) && !run.whitelist.count(bare_name))
    out.skip = TableSkip::NotWhitelisted;
  return out;
}

void log_skipped_table(const DriverRun& run, const TableSelection& t) {
  switch (t.skip) {
    case TableSkip::None:
      return;
    case TableSkip::NoName:
      return log_warning("Warning: Table without name encountered. Skipping.");
    case TableSkip::OtherSchema:
      return log_debug(fmt::format("Skipping table {}: belongs to schema '{}' but processing schema '{}'", t.name,
                                   *t.schema, run.req.source_schema));
    case TableSkip::System:
      return log_info("Skipping system table: " + t.name);
    case TableSkip::Blacklisted:
      return log_info("Skipping blacklisted table: " + t.name);
    case TableSkip::NotWhitelisted:
      return log_info(
          fmt::format("Skipping table {}: not in whitelist for schema {}", t.name, run.req.source_schema));
  }
}

// Target kinds for which is_no_create_table_target holds never get a creation step, even when
// create_tables is on.
bool creates_target_tables(const CreateEntitiesRequest& req) {
  return req.create_tables && !is_no_create_table_target(req.target_type);
}

// The hub reads table `index` of the document will need, in the order the
// driver makes them.
std::vector<HubRead> planned_reads(const DriverRun& run, std::size_t index) {
  // Repeats build_table_entity's selection, entry matching and target naming, so that each planned
  // read has the kind, schema and name the driver later asks driver_read for. A skipped table
  // plans no reads.
  const TableSelection t = select_table(run, run.req.tables[index]);
  if (t.skip != TableSkip::None) return {};
  const EntryMatch m = match_entry(run, t.name);
  const std::string target = target_name_of(m.entry, m.key, t.name);
  std::vector<HubRead> reads{{HubReadKind::SourceColumns, run.req.source_schema, t.name}};
  // The TargetTable read is planned only when step 13 will call handle_table_creation, whose first
  // existence check takes it. The order follows steps 5, 13 and 18.
  if (creates_target_tables(run.req)) reads.push_back({HubReadKind::TargetTable, run.yaml_target_schema, target});
  reads.push_back({HubReadKind::TargetColumns, run.yaml_target_schema, target});
  return reads;
}


// One discovered table; returns without an entity when the table is skipped.
void build_table_entity(DriverRun& run, const Json& table) {
  const CreateEntitiesRequest& req = run.req;
  const TableSelection selection = select_table(run, table);
  // A skipped table is only logged: it adds no entity and does not count as failed.
  if (selection.skip != TableSkip::None) return log_skipped_table(run, selection);
  const std::string& table_name = selection.name;

  // Step 5: source columns.
  Json columns_answer = driver_read(run, {HubReadKind::SourceColumns, req.source_schema, table_name});
  // An answer that is not a map, or that lacks a columns list, counts as no columns.
  Json discovered = columns_answer.is_object() ? columns_answer.value("columns", Json()) : Json();
  if (discovered.is_array() && !discovered.empty()) {
    log_info(fmt::format("Discovered {} columns for table {}: {}", discovered.size(), table_name,
                         masked_json_text(column_names(discovered))));
  } else {
    log_warning(fmt::format("No columns discovered for table {}. columns={}", table_name,
                            masked_json_text(discovered)));
    // With skip_errors the table is counted in tables_failed and skipped; otherwise the run stops
    // here.
    const std::string message = fmt::format(
        "Cannot create entity for table {}: No columns discovered from source. Please verify the table exists "
        "and is accessible.",
        table_name);
    log_error(message);
    if (!req.skip_errors) throw Error(message);
    ++run.tables_failed;
    return;
  }

  // Step 6: the table's entry.
  auto [entry_key, entry] = find_entry(run, table_name);
  // The key is recorded before any later step can fail, so a table that fails further down still
  // has its key marked as consumed.
  run.consumed_keys.insert(entry_key);

  // Step 7: snapshot write method (used when synchronisation starts).
  std::string write_method = to_upper(entry.contains("snapshotWriteMethod") && !entry["snapshotWriteMethod"].is_null()
                                          ? scalar_text(entry["snapshotWriteMethod"])
                                          : std::string("UPSERT"));
  // Example: "insert" becomes INSERT and is kept. "Merge" becomes MERGE, is warned about and is
  // replaced by UPSERT. An absent or null value gives UPSERT.
  if (write_method != "UPSERT" && write_method != "INSERT") {
    log_warning(fmt::format("Warning: Invalid snapshotWriteMethod '{}' for {}. Using default 'UPSERT'",
                            write_method, table_name));
    write_method = "UPSERT";
  }
  log_info(fmt::format("Snapshot write method for {}: {}", table_name, write_method));

  // Step 8: effective custom properties.
  EffectiveCustomProperties props = effective_custom_properties(run.schema_custom_properties, entry);
  // partitions leave the source properties and udf leaves the target properties here, so neither
  // reaches customProperties. They return through the partition request and the entityType's udf
  // key.
  Json partitions_config = props.source.contains("partitions") ? props.source["partitions"] : Json();
  props.source.erase("partitions");
  Json udf_list = props.target.contains("udf") ? props.target["udf"] : Json();
  props.target.erase("udf");
  const bool has_udf = udf_list.is_array() && !udf_list.empty();

  // Step 9: an unlocked schema needs a mapping function.
  const bool unlocked = is_true(entry, "unlockedSchema");
  // With skip_errors the table is left without an entity and the pass moves on.
  if (unlocked && !has_udf) {
    log_error(fmt::format(
        "Table {} is configured with unlockedSchema=true but no UDF is defined. UDF is mandatory for unlocked "
        "schema.",
        table_name));
    if (!req.skip_errors) throw Error(fmt::format("UDF is mandatory for table {} with unlocked schema", table_name));
    return;
  }

  // Step 10: target table name.
  std::string raw;
  // raw is filled only when a library prefix was stripped, which triggers the log line below.
  const std::string target_table_name = target_name_of(entry, entry_key, table_name, &raw);
  if (!raw.empty()) {
    log_info(fmt::format("Stripped library prefix from target table name: '{}' \xe2\x86\x92 '{}' (source table key: '{}')",
                         raw, target_table_name, entry_key));
  }
  log_info(fmt::format("Using target table name: {} for source table: {}", target_table_name, table_name));

  // Step 11: document key.
  Json key_mapping;
  // Key ids come from the discovered source columns, matched by exact name. A name that is not
  // found is warned about and left out. A found column goes through require_column_id together
  // with the table name.
  if (entry.contains("documentKey") && entry["documentKey"].is_object()) {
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
        if (!found) {
          log_warning(fmt::format("Warning: Column '{}' not found in table columns for document key", key_name));
          continue;
        }
        ids.push_back(require_column_id(*found, table_name));
      }
    }
    key_mapping = Json::object();
    // An absent or null prefix or suffix becomes an empty string, and the separator becomes "-".
    key_mapping["prefix"] = dk.contains("prefix") && !dk["prefix"].is_null() ? dk["prefix"] : Json("");
    key_mapping["suffix"] = dk.contains("suffix") && !dk["suffix"].is_null() ? dk["suffix"] : Json("");
    key_mapping["separator"] = dk.contains("separator") && !dk["separator"].is_null() ? dk["separator"] : Json("-");
    key_mapping["keys"] = std::move(ids);
  }

  // Step 14 comes before shaping here only because shaping needs the ids;
  // it makes no hub call.
  Json source_table_id;
  // The source id is taken from the discovery entry's own id, then from the source lookup by
  // schema and name, then from get_table_id. A null id at one level falls through to the next.
  if (table.is_object() && table.contains("id") && !table["id"].is_null()) {
    source_table_id = table["id"];
  } else if (const Json* t = run.source_lookup.find(req.source_schema, table_name);
             t && t->contains("id") && !(*t)["id"].is_null()) {
    source_table_id = (*t)["id"];
  } else {
    source_table_id = get_table_id(req.source_schema, table_name);
  }
  Json target_table_id;
  // The target id has no discovery entry, so only the lookup and get_table_id are tried, under the
  // document's target schema.
  if (const Json* t = run.target_lookup.find(run.yaml_target_schema, target_table_name);
      t && t->contains("id") && !(*t)["id"].is_null()) {
    target_table_id = (*t)["id"];
  } else {
    target_table_id = get_table_id(run.yaml_target_schema, target_table_name);
  }

  // Step 12: source columns and keys.
  ColumnShapingInputs shaping;
  shaping.entry = &entry;
  shaping.discovered = &discovered;
  shaping.table_name = table_name;
  shaping.source_schema = req.source_schema;
  shaping.target_schema = run.yaml_target_schema;
  shaping.target_table_name = target_table_name;
  shaping.source_table_id = source_table_id;
  shaping.target_table_id = target_table_id;
  shaping.source_node_info = &run.source_node_info;
  shaping.target_node_info = &run.target_node_info;
  shaping.skip_errors = req.skip_errors;
  // Shaping yields the source columns and the key columns. Table creation in step 13 needs the key
  // columns, which is why shaping runs first.
  SourceShape source_shape = shape_source_columns(shaping);
  if (source_shape.key_columns.empty())
    log_warning(fmt::format("Warning: No keys specified for {}. Table will have no keys.", table_name));

  // Step 13: target table creation.
  if (req.create_tables) {
    // Even with creation on, target kinds named by is_no_create_table_target only log.
    // planned_reads skips their TargetTable read as well.
    if (is_no_create_table_target(req.target_type)) {
      log_info(fmt::format("Skipping table creation for {} - target is {}", target_table_name, req.target_type));
    } else {
      log_info("CREATE_TABLE_IF_NOT_EXISTS is enabled - creating table " + target_table_name);
      handle_table_creation(run, TableCreationInputs{target_table_name, run.yaml_target_schema,
                                                     source_shape.key_columns, columns_answer, entry});
    }
  }

  // Step 15: filters.
  const std::optional<std::int64_t> filter_table_id = table_id_as_integer(target_table_id);
  // Both filters are built from the source columns answer and the target id as an integer, which
  // is empty when the id is not a whole number. An absent or null filter stays null and is left
  // out of the entityType.
  Json filter = entry.contains("filter") && !entry["filter"].is_null()
                    ? process_filter_clauses(entry["filter"], columns_answer, filter_table_id, run.source_node_info,
                                             run.target_node_info)
                    : Json();
  Json delete_filter = entry.contains("snapshotDeleteFilter") && !entry["snapshotDeleteFilter"].is_null()
                           ? process_filter_clauses(entry["snapshotDeleteFilter"], columns_answer, filter_table_id,
                                                    run.source_node_info, run.target_node_info)
                           : Json();

  // Step 16: partition settings.
  std::optional<PartitionRequest> partition_request;
  // The request gets its entity name only in step 21, once the entity has been appended.
  if (!partitions_config.is_null())
    partition_request = build_partition_settings(run, partitions_config, discovered, source_table_id, table_name);

  // Step 17: source agent entity.
  const std::string source_table_key = req.source_schema + "." + table_name;
  // entityType is the source properties plus type Source, while customProperties gets the same
  // properties without type.
  Json source_entity_type = props.source;
  source_entity_type["type"] = "Source";
  // The single tablesProperties entry is keyed schema.table and holds whereClause only when that
  // is non-empty text.
  Json source_properties = Json::object();
  if (entry.contains("whereClause") && !entry["whereClause"].is_null() && !scalar_text(entry["whereClause"]).empty()) {
    const std::string where = scalar_text(entry["whereClause"]);
    source_properties["whereClause"] = where;
    log_info(fmt::format("Added whereClause for {}: {}", source_table_key, where));
  }
  Json source_agent = Json::object();
  source_agent["type"] = agent_entity_type(req.source_type);
  source_agent["entityType"] = std::move(source_entity_type);
  source_agent["agentId"] = req.source_agent_id;
  source_agent["entityObject"] = {{"id", id_text(source_table_id)}, {"scope", req.source_schema}, {"collection", table_name}};
  source_agent["table"] = {{"id", id_text(source_table_id)}, {"name", table_name}, {"schema", req.source_schema}};
  source_agent["columns"] = source_shape.source_columns;
  source_agent["customProperties"] = props.source;
  source_agent["tablesProperties"] = Json::object();
  source_agent["tablesProperties"][source_table_key] = std::move(source_properties);

  // Step 18: target entityType, existing target columns and column shaping.
  Json target_entity_type = Json::object();
  // Copies the target properties except the keys set explicitly below. udf was erased in step 8
  // and comes back only when has_udf.
  for (auto it = props.target.begin(); it != props.target.end(); ++it) {
    const std::string& k = it.key();
    if (k == "skipDeletion" || k == "allowedOperations" || k == "snapshotWritingConcurrency" ||
        k == "useBulkOperationsDuringCDC" || k == "useBulkOperationsWhileSnapshot")
      continue;
    target_entity_type[k] = it.value();
  }
  target_entity_type["type"] = "Target";
  target_entity_type["allowedOperations"] = get_allowed_operations(props.target);
  // An absent or null value defaults to concurrency 1 and to false for both bulk switches.
  target_entity_type["snapshotWritingConcurrency"] =
      props.target.contains("snapshotWritingConcurrency") && !props.target["snapshotWritingConcurrency"].is_null()
          ? props.target["snapshotWritingConcurrency"]
          : Json(1);
  target_entity_type["useBulkOperationsDuringCDC"] =
      props.target.contains("useBulkOperationsDuringCDC") && !props.target["useBulkOperationsDuringCDC"].is_null()
          ? props.target["useBulkOperationsDuringCDC"]
          : Json(false);
  target_entity_type["useBulkOperationsWhileSnapshot"] =
      props.target.contains("useBulkOperationsWhileSnapshot") &&
              !props.target["useBulkOperationsWhileSnapshot"].is_null()
          ? props.target["useBulkOperationsWhileSnapshot"]
          : Json(false);
  if (!filter.is_null()) target_entity_type["filter"] = filter;
  if (!delete_filter.is_null()) target_entity_type["snapshotDeleteFilter"] = delete_filter;
  // The first function of the list is also the mappingFunctionInfo.
  if (has_udf) {
    target_entity_type["udf"] = udf_list;
    target_entity_type["mappingFunctionInfo"] = udf_list[0];
  }

  ExistingTarget existing;
  // Captures the name by value and the run and request by reference. Shaping uses it to read the
  // target columns again straight from the hub, outside the read-ahead.
  auto discover_target = [&run, &req, target_table_name]() {
    return get_table_columns(req.hub, req.pipeline_id, req.target_agent_id, run.yaml_target_schema,
                             target_table_name);
  };
  // A failed read of the target columns is not an error. It is logged at debug level and shaping
  // gets a null answer, meaning no existing columns.
  try {
    existing.answer = driver_read(run, {HubReadKind::TargetColumns, run.yaml_target_schema, target_table_name});
  } catch (const std::exception& e) {
    log_debug(fmt::format("No existing columns for target table {}.{}: {}", run.yaml_target_schema,
                          target_table_name, e.what()));
    existing.answer = Json();
  }
  existing.rediscover = discover_target;
  TargetShape target_shape = shape_target_columns(shaping, source_shape, existing);
  print_line(fmt::format("Columns definition for {}: {}", table_name, masked_json_text(source_shape.source_columns)));

  target_entity_type["tablesWithUnlockedSchema"] = target_shape.tables_with_unlocked_schema;
  // tablesWithUnlockedDataTypes is always an empty list, and fieldFunctions is set only when
  // shaping produced any.
  target_entity_type["tablesWithUnlockedDataTypes"] = Json::array();
  target_entity_type["columnsMappingMatrix"] = target_shape.mapping_matrix;
  if (!target_shape.field_functions.empty()) target_entity_type["fieldFunctions"] = target_shape.field_functions;

  // Step 19: target agent entity.
  Json target_agent = Json::object();
  target_agent["type"] = agent_entity_type(req.target_type);
  target_agent["entityType"] = std::move(target_entity_type);
  target_agent["agentId"] = req.target_agent_id;
  target_agent["entityObject"] = {
      {"id", id_text(target_table_id)}, {"scope", run.yaml_target_schema}, {"collection", target_table_name}};
  target_agent["table"] = {
      {"id", id_text(target_table_id)}, {"schema", run.yaml_target_schema}, {"name", target_table_name}};
  target_agent["columns"] = target_shape.target_columns;
  target_agent["customProperties"] = props.target;
  target_agent["tablesProperties"] = Json::object();
  // The target tablesProperties entry is always an empty map keyed by target schema and table.
  // keyMapping is added only when the entry has a documentKey map.
  target_agent["tablesProperties"][run.yaml_target_schema + "." + target_table_name] = Json::object();
  if (!key_mapping.is_null()) target_agent["keyMapping"] = key_mapping;

  // Step 20: group and entity.
  const std::string group_id = resolve_entity_group(run, entry);
  Json entity = Json::object();
  // Without an entityName the entity is named source_schema.table, for example sales.ORDERS.
  entity["entityName"] = entry.contains("entityName") && !entry["entityName"].is_null()
                             ? scalar_text(entry["entityName"])
                             : source_table_key;
  entity["agentEntities"] = Json::array({std::move(source_agent), std::move(target_agent)});
  if (!group_id.empty() && group_id != "_default") entity["groupId"] = group_id;
  const std::string entity_name = entity["entityName"].get<std::string>();
  // entities and entity_keys are appended together, so position i in one matches position i in the
  // other. select_entities_to_send relies on this.
  run.entities.push_back(std::move(entity));
  run.entity_keys.push_back(entry_key);

  // Step 21: partition request for the entity just appended.
  if (partition_request) {
    partition_request->entity_name = entity_name;
    run.partition_requests.push_back(std::move(*partition_request));
  }

  // Step 22: the table's own user-defined functions.
  Json own_udfs;
  // Only the entry's own customProperties.target.udf counts here, not the merged list that went
  // into the entityType, so schema-level functions are not compiled per table.
  if (entry.contains("customProperties") && entry["customProperties"].is_object()) {
    const Json& cp = entry["customProperties"];
    if (cp.contains("target") && cp["target"].is_object() && cp["target"].contains("udf"))
      own_udfs = cp["target"]["udf"];
  }
  if (own_udfs.is_array() && !own_udfs.empty()) {
    log_info(fmt::format("Found UDFs for table {}: {}", table_name, masked_json_text(own_udfs)));
    // A compile failure is logged and ends the run unless skip_errors is set. In that case the
    // entity already appended is kept.
    try {
      handle_udf_function_definition(run, table_name, own_udfs);
      log_info("Successfully processed UDFs for table " + table_name);
    } catch (const std::exception& e) {
      log_error(fmt::format("Failed to process UDFs for table {}: {}", table_name, e.what()));
      if (!req.skip_errors) throw;
    }
  } else {
    log_debug("No UDFs defined for table " + table_name);
  }
}

}  // namespace

HubReadTarget hub_read_target(const CreateEntitiesRequest& req) {
  return HubReadTarget{req.hub, req.pipeline_id, req.source_agent_id, req.target_agent_id, req.create_tables};
}

Json driver_read(DriverRun& run, const HubRead& read) {
  // In the first pass the reader answers by the current table_index; outside it the read goes
  // straight to the hub.
  if (run.reads) return run.reads->take(run.table_index, read);
  return read_from_hub(hub_read_target(run.req), read, {});
}

void build_first_pass_entities(DriverRun& run) {
  // A tables value that is not a list counts as no tables.
  const std::size_t table_count = run.req.tables.is_array() ? run.req.tables.size() : 0;
  // The reader is given planned_reads, so it knows which hub reads each table index needs before
  // that table is built.
  ReadAhead reads(hub_read_target(run.req), table_count,
                  [&run](std::size_t index) { return planned_reads(run, index); }, run.req.hub_concurrency);
  run.reads = &reads;
  // reads is a local, so Detach clears run.reads when the function leaves by return or by
  // exception. Without it, later calls to driver_read would use a pointer to a destroyed reader.
  struct Detach {
    DriverRun& run;
    ~Detach() { run.reads = nullptr; }
  } detach{run};
  for (std::size_t index = 0; index < table_count; ++index) {
    stop_point(run.req.stop);
    // table_index is set before the build, because driver_read and the existence check use it to
    // pick this table's reads.
    run.table_index = index;
    reads.advance(index);
    // A table counts as failed in progress only when tables_failed grew during its build. An
    // exception leaves the loop before either count is made.
    const int failed_before = run.tables_failed;
    build_table_entity(run, run.req.tables[index]);
    count(run.req.progress, &RunProgress::tables_processed);
    if (run.tables_failed > failed_before) count(run.req.progress, &RunProgress::failed);
  }
}

}  // namespace qv
