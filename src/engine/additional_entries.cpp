// The second pass: table entries the first pass did not serve (above all the
// further entries of one source table, "ORDERS@@2" with sourceTableName
// ORDERS) each become one more single-table entity.
#include <fmt/format.h>

#include "core/json_fields.h"
#include "config/discovery.h"
#include "config/filters.h"
#include "config/type_mapping.h"
#include "core/errors.h"
#include "core/secrets.h"
#include "core/text.h"
#include "engine/column_shaping.h"
#include "engine/driver_provisioning.h"
#include "engine/driver_state.h"
#include "engine/entity_parts.h"
#include "engine/field_function_utils.h"
#include "engine/pending_steps.h"
#include "hub/discovery_api.h"
#include "log/log.h"

namespace qv {
namespace {

// A failure that skips the entry when errors are skipped.
struct EntrySkipped {};

class AdditionalEntry {
 public:
  // Keeps references to the run, its request and the entry, so one object must not outlive the
  // `run.custom` value it reads; `process_additional_entries` builds and discards it in a single
  // statement.
  AdditionalEntry(DriverRun& run, std::string key, const Json& entry, std::string table_name)
      : run_(run), req_(run.req), key_(std::move(key)), entry_(entry), table_name_(std::move(table_name)) {}

  void build();

 private:
  // Chooses how a failure leaves the entry: a plain `Error` aborts the whole pass unless
  // `skip_errors` is set, in which case `EntrySkipped` is thrown, caught by
  // `process_additional_entries` and counted as failed.
  [[noreturn]] void fail(const std::string& message) {
    if (!req_.skip_errors) throw Error(message);
    throw EntrySkipped{};
  }
  // Throws `Error` even when errors are skipped, so a discovered column without an id escapes the
  // `EntrySkipped` catch and stops the loop.
  const Json& column_id(const Json& column) const {
    if (has_value(column, "id")) return column["id"];
    throw Error(fmt::format("Column '{}' in {} missing 'id' field", scalar_text(column.value("name", Json())), key_));
  }
  Json source_column(const Json& d, const std::string& alias) const;
  void discover_columns();
  void shape_source_columns();
  void collect_key_names();
  Json target_columns(const Json& existing_answer) const;
  void paint_target_keys(Json& columns) const;
  Json mapping_matrix() const;
  void define_functions();

  DriverRun& run_;
  const CreateEntitiesRequest& req_;
  std::string key_;
  const Json& entry_;
  std::string table_name_;
  // The whole discovery answer is kept because the filter and delete-filter clauses are resolved
  // against it, not just against its `columns` array.
  Json columns_answer_;
  // After `discover_columns` returns, this holds a non-empty array; every later step reads its
  // columns, ids and PK flags.
  Json discovered_ = Json::array();
  Json source_columns_ = Json::array();
  std::vector<std::string> key_names_;
  Json source_id_, target_id_;
  // Set in `build` before `mapping_matrix` reads it; stays false for every entry whose
  // `unlockedSchema` is not exactly boolean true.
  bool unlocked_ = false;
};

// Copies one discovered column onto the source side under a given alias: position defaults to 0,
// `dataType` falls back to `type`, and `isPK` is true when discovery marks it or the entry's keys
// list its name.
Json AdditionalEntry::source_column(const Json& d, const std::string& alias) const {
  Json col = Json::object();
  col["id"] = column_id(d);
  col["position"] = value_or(d, "position", 0);
  col["name"] = value_or(d, "name", Json());
  col["alias"] = alias;
  col["dataType"] = value_or(d, "dataType", value_or(d, "type", Json()));
  col["isPK"] = coerce_is_pk(d.value("isPK", Json())) || keys_listed(entry_, scalar_text(col["name"]));
  col["isIdentity"] = value_or(d, "isIdentity", false);
  col["isNullable"] = value_or(d, "isNullable", false);
  enrich_column(col, d);
  return col;
}

// Asks the hub for the source table's columns; a failed call is rethrown or turned into a skip,
// and an answer that is not an object with a non-empty `columns` array also fails the entry.
void AdditionalEntry::discover_columns() {
  try {
    columns_answer_ =
        get_table_columns(req_.hub, req_.pipeline_id, req_.source_agent_id, req_.source_schema, table_name_);
  } catch (const std::exception& e) {
    log_error(fmt::format("Failed to get columns for duplicate table {}: {}", key_, e.what()));
    if (!req_.skip_errors) throw;
    throw EntrySkipped{};
  }
  if (columns_answer_.is_object() && columns_answer_.contains("columns") && columns_answer_["columns"].is_array() &&
      !columns_answer_["columns"].empty()) {
    discovered_ = columns_answer_["columns"];
    return;
  }
  const std::string message = fmt::format(
      "Cannot create entity for duplicate table {}: No columns discovered from source table {}. Please verify the "
      "table exists and is accessible.",
      key_, table_name_);
  log_error(message);
  fail(message);
}

// Builds the source columns from the entry's column mapping list when there is one: each
// source→target pair uses the discovered column when a case-insensitive name match exists,
// otherwise a column made from the YAML alone.
void AdditionalEntry::shape_source_columns() {
  const Json columns = entry_.value("columns", Json());
  if (is_mapping_list(columns)) {
    for (size_t i = 0; i < columns.size(); ++i) {
      for (const auto& [source, target] : mapping_pairs(columns[i])) {
        if (const Json* d = find_column_ci(discovered_, source)) {
          source_columns_.push_back(source_column(*d, target));
          continue;
        }
        log_warning(fmt::format(
            "Warning: Column '{}' from YAML mapping not found in discovery for duplicate table {}. Using YAML "
            "metadata.",
            source, key_));
        Json col = Json::object();
        col["id"] = get_table_id(req_.source_schema, source);
        // The position is the 1-based index of the mapping element, so with elements [{A: X}, {B:
        // Y, C: Z}] column A gets 1 and both B and C get 2.
        col["position"] = static_cast<long long>(i + 1);
        col["name"] = source;
        col["alias"] = target;
        col["dataType"] = "VARCHAR";
        col["isPK"] = keys_listed(entry_, source);
        col["isIdentity"] = false;
        col["isNullable"] = true;
        source_columns_.push_back(std::move(col));
      }
    }
  }
  // With no mapping list, or one that yielded nothing, every discovered column maps to itself
  // under its own name.
  if (source_columns_.empty())
    for (const auto& d : discovered_) source_columns_.push_back(source_column(d, scalar_text(d.value("name", Json()))));
}

// Gathers key column names in one of three ways: keys plus a mapping list keeps discovered columns
// that are both mapped and listed as keys; keys alone resolves each key against discovery, then
// against the source columns; no keys falls back to discovery's `isPK` flags.
void AdditionalEntry::collect_key_names() {
  const Json columns = entry_.value("columns", Json());
  if (has_value(entry_, "keys") && is_mapping_list(columns)) {
    for (const auto& d : discovered_) {
      const std::string name = scalar_text(d.value("name", Json()));
      // A discovered name that appears as a source in more than one mapping element is pushed once
      // per match, so duplicates are possible here.
      for (const auto& element : columns)
        for (const auto& [source, _] : mapping_pairs(element))
          if (equals_ci(name, source) && keys_listed(entry_, name)) key_names_.push_back(name);
    }
  } else if (has_value(entry_, "keys")) {
    for (const auto& key : key_names(entry_)) {
      if (const Json* d = find_column_ci(discovered_, key)) {
        key_names_.push_back(scalar_text(d->value("name", Json())));
        continue;
      }
      log_warning(fmt::format(
          "Warning: Key '{}' not found in columns for duplicate table '{}'. Searching in columns_def...", key, key_));
      // Must run after `shape_source_columns`, since this fallback searches the columns built
      // there.
      if (const Json* c = find_column_ci(source_columns_, key)) {
        key_names_.push_back(scalar_text(c->value("name", Json())));
        continue;
      }
      // Thrown as a plain `Error`, not through `fail`, so an unresolvable key stops the pass even
      // when errors are skipped.
      throw Error(fmt::format(
          "CRITICAL ERROR: Key '{}' not found in discovery or columns_def for duplicate table entry '{}' (source: "
          "{}, schema: {}).",
          key, key_, table_name_, req_.source_schema));
    }
  } else {
    for (const auto& d : discovered_)
      if (coerce_is_pk(d.value("isPK", Json()))) key_names_.push_back(scalar_text(d.value("name", Json())));
  }
  // Only ever sets `isPK` to true, case-insensitively; a column already marked by `source_column`
  // keeps its flag.
  for (auto& col : source_columns_)
    for (const auto& k : key_names_)
      if (equals_ci(k, scalar_text(col.value("name", Json())))) col["isPK"] = true;
  apply_charset_overrides(source_columns_, entry_, key_);
  if (key_names_.empty()) log_warning("No keys specified for duplicate table " + key_);
}

// An unlocked schema gets a single row with column ids 0 pairing the two tables; otherwise each
// discovered column gets a row whose source and target column id are the same discovered id.
Json AdditionalEntry::mapping_matrix() const {
  Json matrix = Json::array();
  if (unlocked_) {
    matrix.push_back({{"sourceTableObjectId", source_id_},
                      {"targetTableObjectId", target_id_},
                      {"sourceColumnId", 0},
                      {"targetColumnId", 0}});
    return matrix;
  }
  for (const auto& d : discovered_) {
    const Json& id = column_id(d);
    matrix.push_back({{"sourceTableObjectId", source_id_},
                      {"targetTableObjectId", target_id_},
                      {"sourceColumnId", id},
                      {"targetColumnId", id}});
  }
  return matrix;
}

// Target columns come from discovery, not from the YAML mapping, so each alias equals its name;
// types are mapped between the source and target nodes using the types already present on the
// target, and a non-object answer counts as none.
Json AdditionalEntry::target_columns(const Json& existing_answer) const {
  const std::set<std::string> existing_types =
      extract_target_column_types(existing_answer.is_object() ? existing_answer : Json::object());
  Json out = Json::array();
  for (const auto& d : discovered_) {
    const std::string name = scalar_text(d.value("name", Json()));
    Json col = Json::object();
    col["id"] = column_id(d);
    col["position"] = value_or(d, "position", 0);
    col["name"] = name;
    col["alias"] = name;
    col["dataType"] = map_data_type(scalar_text(value_or(d, "dataType", value_or(d, "type", Json("")))),
                                    run_.source_node_info, run_.target_node_info, existing_types);
    col["isPK"] = coerce_is_pk(d.value("isPK", Json())) || keys_listed(entry_, name);
    col["isIdentity"] = value_or(d, "isIdentity", false);
    col["isNullable"] = value_or(d, "isNullable", false);
    enrich_column(col, d);
    out.push_back(std::move(col));
  }
  return out;
}

// Marks target key columns with the same three-way rule as the source side, except that an
// unmatched key is looked up in the target columns and then kept as written rather than with its
// discovered spelling.
void AdditionalEntry::paint_target_keys(Json& columns) const {
  std::vector<std::string> names;
  if (has_value(entry_, "keys")) {
    for (const auto& key : key_names(entry_)) {
      if (const Json* d = find_column_ci(discovered_, key)) {
        names.push_back(scalar_text(d->value("name", Json())));
        continue;
      }
      log_warning(fmt::format(
          "Warning: Target key '{}' not found in columns for duplicate table '{}'. Searching in "
          "target_columns_def...",
          key, key_));
      if (find_column_ci(columns, key)) {
        names.push_back(key);
        continue;
      }
      throw Error(fmt::format(
          "CRITICAL ERROR: Target key '{}' not found in discovery or target_columns_def for duplicate table entry "
          "'{}' (target: {}, schema: {}).",
          key, key_, scalar_text(value_or(entry_, "name", table_name_)), run_.yaml_target_schema));
    }
  } else {
    for (const auto& d : discovered_)
      if (coerce_is_pk(d.value("isPK", Json()))) names.push_back(scalar_text(d.value("name", Json())));
  }
  for (auto& col : columns)
    for (const auto& n : names)
      if (equals_ci(n, scalar_text(col.value("name", Json())))) col["isPK"] = true;
}

// The order matters: discovery fills `discovered_` for every later step, source columns must exist
// before keys are resolved, and `unlocked_` must be set before the mapping matrix is made.
void AdditionalEntry::build() {
  discover_columns();
  const std::string write_method = checked_snapshot_write_method(entry_, [this](const std::string& m) {
    log_warning(fmt::format("Invalid snapshotWriteMethod '{}' for {}. Using 'UPSERT'", m, key_));
  });
  log_info(fmt::format("Snapshot write method for {}: {}", key_, write_method));

  // Partitions and UDFs are taken out of the effective properties so they are not copied into the
  // agents' `customProperties`; each is handled on its own below.
  EffectiveCustomProperties props = effective_custom_properties(run_.schema_custom_properties, entry_);
  const Json partitions_config = value_or(props.source, "partitions", Json());
  props.source.erase("partitions");
  const Json udf_list = value_or(props.target, "udf", Json());
  props.target.erase("udf");
  unlocked_ = entry_.value("unlockedSchema", Json()) == Json(true);
  // An unlocked schema requires a non-empty UDF array; an empty array, a non-array or a missing
  // value fails the entry.
  if (unlocked_ && !(udf_list.is_array() && !udf_list.empty())) {
    log_error(fmt::format("Table {} has unlockedSchema=true but no UDF. Skipping.", key_));
    fail(fmt::format("UDF is mandatory for table {} with unlocked schema", key_));
  }

  const std::string target_table = has_value(entry_, "name") ? scalar_text(entry_["name"]) : table_name_;
  log_info(fmt::format("Using target table name: {} for duplicate table {}", target_table, key_));
  // The first callback ignores whatever it is handed; column ids for the document key go through
  // `column_id`, so a missing id throws.
  const Json document_key = document_key_object(
      entry_, discovered_, [](const std::string&) {}, [this](const Json& c) { return column_id(c); });
  shape_source_columns();
  collect_key_names();

  // Table ids come from the lookup when it knows the table and has an id, else from `get_table_id`
  // on schema and name.
  const Json* source = run_.source_lookup.find(req_.source_schema, table_name_);
  source_id_ = source && has_value(*source, "id") ? (*source)["id"] : Json(get_table_id(req_.source_schema, table_name_));
  const Json* target = run_.target_lookup.find(run_.yaml_target_schema, target_table);
  target_id_ = target && has_value(*target, "id") ? (*target)["id"]
                                                  : Json(get_table_id(run_.yaml_target_schema, target_table));

  const auto filter_table_id = table_id_as_integer(target_id_);
  const Json filter = has_value(entry_, "filter")
                          ? process_filter_clauses(entry_["filter"], columns_answer_, filter_table_id,
                                                   run_.source_node_info, run_.target_node_info)
                          : Json();
  const Json delete_filter = has_value(entry_, "snapshotDeleteFilter")
                                 ? process_filter_clauses(entry_["snapshotDeleteFilter"], columns_answer_,
                                                          filter_table_id, run_.source_node_info, run_.target_node_info)
                                 : Json();
  // The partition request is kept aside until the entity name is known and is queued only after
  // the entity itself is added.
  std::optional<PartitionRequest> partition_request;
  if (!partitions_config.is_null())
    partition_request = build_partition_settings(run_, partitions_config, discovered_, source_id_, table_name_);

  SourceAgentParts source_parts{req_.source_type, req_.source_agent_id, req_.source_schema, table_name_, source_id_,
                                source_columns_, props.source, entry_};
  Json source_agent = build_source_agent_entity(source_parts);

  Json entity_type = target_entity_type_head(props.target, filter, delete_filter, udf_list);
  entity_type["tablesWithUnlockedSchema"] = unlocked_ ? Json::array({target_id_}) : Json::array();
  entity_type["tablesWithUnlockedDataTypes"] = Json::array();
  const Json matrix = mapping_matrix();
  entity_type["columnsMappingMatrix"] = matrix;

  // A failed lookup of existing target columns is only logged; `existing` stays null and
  // `target_columns` then treats it as an empty object.
  Json existing;
  try {
    existing = get_table_columns(req_.hub, req_.pipeline_id, req_.target_agent_id, run_.yaml_target_schema,
                                 target_table);
  } catch (const std::exception& e) {
    log_debug(fmt::format("No existing columns for target table {}.{}: {}", run_.yaml_target_schema, target_table,
                          e.what()));
  }
  Json target_columns = this->target_columns(existing);
  paint_target_keys(target_columns);
  const Json field_functions =
      build_field_functions_for_entity_type(entry_.value("columns", Json::array()), target_columns, target_id_);
  if (!field_functions.empty()) {
    log_info(fmt::format("Table {}: attaching {} field function(s) on target entityType", key_,
                         field_functions.size()));
    entity_type["fieldFunctions"] = field_functions;
  }

  Json target_agent = Json::object();
  target_agent["type"] = agent_entity_type(req_.target_type);
  target_agent["entityType"] = std::move(entity_type);
  target_agent["agentId"] = req_.target_agent_id;
  target_agent["entityObject"] = {
      {"id", table_id_text(target_id_)}, {"scope", run_.yaml_target_schema}, {"collection", target_table}};
  target_agent["table"] = {{"id", table_id_text(target_id_)}, {"schema", run_.yaml_target_schema}, {"name", target_table}};
  target_agent["columns"] = std::move(target_columns);
  target_agent["customProperties"] = props.target;
  Json table_properties = Json::object();
  if (!document_key.is_null()) table_properties["documentKey"] = document_key;
  // Keyed by "schema.table", and the entry is present with an empty object even when there is no
  // document key.
  target_agent["tablesProperties"] = {{run_.yaml_target_schema + "." + target_table, std::move(table_properties)}};

  const std::string group_id = resolve_entity_group(run_, entry_);
  Json entity = Json::object();
  // Without `entityName`, target ORDERS_COPY from source LIB.ORDERS gives "ORDERS_COPY -
  // LIB.ORDERS".
  entity["entityName"] = has_value(entry_, "entityName")
                             ? scalar_text(entry_["entityName"])
                             : fmt::format("{} - {}.{}", target_table, req_.source_schema, table_name_);
  entity["agentEntities"] = Json::array({std::move(source_agent), std::move(target_agent)});
  entity["columnsMappingMatrix"] = matrix;
  // The "_default" group is expressed by leaving `groupId` out.
  if (group_id != "_default") entity["groupId"] = group_id;
  const std::string entity_name = entity["entityName"].get<std::string>();
  run_.entities.push_back(std::move(entity));
  // `entity_keys` is pushed in step with `entities`, so equal indexes refer to the same entry.
  run_.entity_keys.push_back(key_);
  log_info(fmt::format("Created entity for duplicate table {}: {}", key_, entity_name));
  if (partition_request) {
    partition_request->entity_name = entity_name;
    run_.partition_requests.push_back(std::move(*partition_request));
  }
  // Runs after the entity is already in `run_.entities`; if it throws, the entity stays while the
  // key is not yet marked consumed.
  define_functions();
  run_.consumed_keys.insert(key_);
}

// Reads the UDFs from the entry's own `customProperties.target`, not from the effective properties
// merged with the schema's, and does nothing when that list is missing or empty.
void AdditionalEntry::define_functions() {
  const Json own = has_value(entry_, "customProperties") && entry_["customProperties"].is_object()
                       ? value_or(value_or(entry_["customProperties"], "target", Json::object()), "udf", Json())
                       : Json();
  if (!own.is_array() || own.empty()) {
    log_debug("No UDFs defined for duplicate table " + key_);
    return;
  }
  log_info(fmt::format("Found UDFs for duplicate table {}: {}", key_, masked_json_text(own)));
  try {
    handle_udf_function_definition(run_, table_name_, own);
    log_info("Successfully processed UDFs for duplicate table " + key_);
  } catch (const std::exception& e) {
    log_error(fmt::format("Failed to process UDFs for duplicate table {}: {}", key_, e.what()));
    if (!req_.skip_errors) throw;
  }
}

}  // namespace

// Walks `run.custom` in its stored order and builds an entity for each object entry the first pass
// did not consume, after system, blacklist, whitelist and chain checks.
void process_additional_entries(DriverRun& run) {
  int processed = 0;
  for (auto it = run.custom.begin(); it != run.custom.end(); ++it) {
    const std::string& key = it.key();
    if (run.consumed_keys.count(key)) continue;
    const Json& entry = it.value();
    if (!entry.is_object()) {
      log_warning(fmt::format("Skipping {}: not a dict", key));
      continue;
    }
    // Names are checked against the source table, not the key, so every further entry of a
    // blacklisted table is dropped with it.
    const std::string table_name = has_value(entry, "sourceTableName") ? scalar_text(entry["sourceTableName"]) : key;
    // The "sys" test is a case-sensitive prefix match.
    if (table_name.rfind("sys", 0) == 0 || (!run.blacklist.empty() && run.blacklist.count(table_name))) {
      log_info(fmt::format("Skipping duplicate table {}: system or blacklisted", key));
      continue;
    }
    if (!run.whitelist.empty() && !run.whitelist.count(table_name)) {
      log_info(fmt::format("Skipping duplicate table {}: not in whitelist", key));
      continue;
    }
    // Chained entries are marked consumed without being built, so they are not counted as
    // processed.
    if (has_value(entry, "chainId") && !scalar_text(entry["chainId"]).empty()) {
      log_info(fmt::format("Skipping duplicate table {}: part of chain {}", key, scalar_text(entry["chainId"])));
      run.consumed_keys.insert(key);
      continue;
    }
    ++processed;
    log_info(fmt::format("Processing duplicate table #{}: {} (source table: {})", processed, key, table_name));
    try {
      // Only `EntrySkipped` is caught here; any `Error` leaves the loop and stops the remaining
      // entries.
      AdditionalEntry(run, key, entry, table_name).build();
    } catch (const EntrySkipped&) {
      count(run.req.progress, &RunProgress::failed);
    }
  }
  log_info(fmt::format("Second loop completed. Processed {} duplicate tables with @@ separator.", processed));
  // The total includes keys consumed by the first pass as well as the ones added here.
  log_info(fmt::format("Total YAML keys processed: {}", run.consumed_keys.size()));
}

}  // namespace qv
