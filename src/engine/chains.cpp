// Chains: the entries that share a chainId become one multi-table entity
// whose source and target sides list every member table, in document order.
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "core/json_fields.h"
#include "config/discovery.h"
#include "config/type_mapping.h"
#include "core/errors.h"
#include "core/text.h"
#include "engine/column_shaping.h"
#include "engine/driver_state.h"
#include "engine/entity_groups.h"
#include "engine/pending_steps.h"
#include "hub/discovery_api.h"
#include "log/log.h"

namespace qv {
namespace {

// When table_id_as_integer reads the id as a number, that number replaces it; any other id passes
// through unchanged, so a lookup id that is not numeric keeps its JSON form.
Json integer_id(const Json& id) {
  const auto n = table_id_as_integer(id);
  return n ? Json(*n) : id;
}

// Yields the answer's columns array, or an empty array when the answer is not an object, has no
// columns member, or that member is not an array, so callers can iterate the result without
// checks.
Json columns_of_answer(const Json& answer) {
  return answer.is_object() && answer.contains("columns") && answer["columns"].is_array() ? answer["columns"]
                                                                                           : Json::array();
}

// The member's own map of its customProperties ("source" or "target").
Json own_properties(const Json& entry, const char* side) {
  // Any missing or non-object level yields an empty object, so callers can chain value() on the
  // result.
  if (!has_value(entry, "customProperties") || !entry["customProperties"].is_object()) return Json::object();
  const Json& cp = entry["customProperties"];
  return cp.contains(side) && cp[side].is_object() ? cp[side] : Json::object();
}

// One member table of a chain, both sides.
struct Member {
  // The member's key in the chain; it names the target table, and also the source table when the
  // entry has no sourceTableName.
  std::string key;
  Json entry;
  // Resolved in make_member: sourceTableName when present, else key.
  std::string source_table;
  Json source_id;  // integer when it reads as one
  // Looked up under the run's yaml_target_schema, while target reads and table records use the
  // request's target_schema.
  Json target_id;
};

// Assembles one MultiTable entity from a chain's members. build runs every member's source side,
// then every target side, then the mapping matrix, appending to the accumulator fields below, so a
// second build call would append duplicates. build reads members_.front() and members_.back(), so
// the member list must not be empty; build_chain_entities checks this before constructing one.
class ChainBuilder {
 public:
  ChainBuilder(DriverRun& run, const std::string& chain_id, std::vector<Member> members)
      : run_(run), req_(run.req), chain_id_(chain_id), members_(std::move(members)) {}

  Json build();

 private:
  // Each call reads through driver_read again; build makes three such reads per member (source
  // side, target side, matrix), the sequence planned_chain_reads predicts.
  Json discover_source(const Member& m) const {
    return columns_of_answer(driver_read(run_, {HubReadKind::SourceColumns, req_.source_schema, m.source_table}));
  }
  void add_source_side(const Member& m);
  void add_target_side(const Member& m);
  Json member_target_columns(const Member& m, const Json& discovered, const Json& existing_answer) const;
  void add_target_only_columns(const Member& m, Json& columns, const Json& existing_answer) const;
  void check_source_keys(const Member& m, const Json& discovered, const Json& own_columns) const;
  void check_target_keys(const Member& m, const Json& discovered, const Json& own_columns) const;
  Json mapping_matrix() const;
  Json source_agent(const Json& settings) const;
  Json target_agent(const Json& settings, const Json& matrix) const;
  std::string group_id(const std::string& entity_name) const;

  DriverRun& run_;
  // Bound to run.req, so the DriverRun passed in must outlive the builder.
  const CreateEntitiesRequest& req_;
  std::string chain_id_;
  std::vector<Member> members_;
  // Set at the start of build; both agents copy it, so they must be made after that assignment.
  std::string entity_name_;
  // Each columns array grows by two elements per member: a header object with the table id, name
  // and schema, followed by that table's column array.
  Json source_tables_ = Json::array(), source_properties_ = Json::object(), source_columns_ = Json::array();
  Json target_tables_ = Json::array(), target_properties_ = Json::object(), target_columns_ = Json::array();
};

// Records the member's source table, its tablesProperties entry keyed schema.table (an empty
// object unless a non-blank whereClause exists), and its columns built from discovery in
// discovered order. A column is a key when discovery flags isPK or the entry's keys list names it
// in any case. Keys are checked before YAML charSet overrides are applied.
void ChainBuilder::add_source_side(const Member& m) {
  const Json discovered = discover_source(m);
  source_tables_.push_back({{"id", m.source_id}, {"name", m.source_table}, {"schema", req_.source_schema}});
  const std::string table_key = req_.source_schema + "." + m.source_table;
  Json properties = Json::object();
  if (has_value(m.entry, "whereClause") && !scalar_text(m.entry["whereClause"]).empty()) {
    const std::string where = scalar_text(m.entry["whereClause"]);
    properties["whereClause"] = where;
    log_info(fmt::format("Added whereClause for {}: {}", table_key, where));
  }
  source_properties_[table_key] = std::move(properties);
  Json columns = Json::array();
  for (const auto& d : discovered) {
    Json col = Json::object();
    col["id"] = require_column_id(d, m.key);
    col["position"] = value_or(d, "position", 0);
    col["name"] = value_or(d, "name", Json());
    // The source side keeps the discovered name as alias; no column renaming happens here.
    col["alias"] = col["name"];
    col["dataType"] = value_or(d, "dataType", value_or(d, "type", Json()));
    col["isPK"] = coerce_is_pk(d.value("isPK", Json())) || keys_listed(m.entry, scalar_text(col["name"]));
    col["isIdentity"] = value_or(d, "isIdentity", false);
    col["isNullable"] = value_or(d, "isNullable", false);
    enrich_column(col, d);
    columns.push_back(std::move(col));
  }
  check_source_keys(m, discovered, columns);
  apply_charset_overrides(columns, m.entry, m.key);
  // The header names the member key, while the table record above names source_table; the two
  // differ only when sourceTableName is set.
  source_columns_.push_back({{"id", m.source_id}, {"name", m.key}, {"schema", req_.source_schema}});
  source_columns_.push_back(std::move(columns));
}

// Each key listed in the entry must match a column case-insensitively, first among the discovered
// columns and then among the columns built from them; a key found in neither raises Error and
// aborts the chain's build. Entries without keys skip the check.
void ChainBuilder::check_source_keys(const Member& m, const Json& discovered, const Json& own_columns) const {
  if (!has_value(m.entry, "keys")) return;
  for (const auto& key : key_names(m.entry)) {
    if (find_column_ci(discovered, key)) continue;
    log_warning(fmt::format("Warning: Key '{}' not found in columns for table '{}'. Searching in table_columns...",
                            key, m.key));
    if (find_column_ci(own_columns, key)) continue;
    throw Error(fmt::format(
        "CRITICAL ERROR: Key '{}' not found in discovery or table_columns for MultiTable component '{}' in schema "
        "'{}'.",
        key, m.key, req_.source_schema));
  }
}

// The target table is named after the member key in the request's target_schema. A failed read of
// the existing target columns is logged at debug level and leaves existing null, which the helpers
// below replace with an empty object or an empty column list. The header is pushed before the key
// check, but a throw there abandons the whole build.
void ChainBuilder::add_target_side(const Member& m) {
  target_tables_.push_back({{"id", m.target_id}, {"name", m.key}, {"schema", req_.target_schema}});
  target_properties_[req_.target_schema + "." + m.key] = Json::object();
  const Json discovered = discover_source(m);
  Json existing;
  try {
    existing = driver_read(run_, {HubReadKind::TargetColumns, req_.target_schema, m.key});
  } catch (const std::exception& e) {
    log_debug(fmt::format("No existing columns for target table {}.{}: {}", req_.target_schema, m.key, e.what()));
  }
  Json columns = member_target_columns(m, discovered, existing);
  add_target_only_columns(m, columns, existing);
  target_columns_.push_back({{"id", m.target_id}, {"name", m.key}, {"schema", req_.target_schema}});
  check_target_keys(m, discovered, columns);
  target_columns_.push_back(std::move(columns));
}

// Builds the member's target columns from its discovered source columns. A mapping list or column
// whitelist becomes a map from lower-cased source name to target name, and once non-empty that map
// also filters: columns [{source: ID, target: id_new}] give {id: id_new}, so a discovered Id
// becomes id_new and a discovered Name is dropped. A targetDataType override for the source name
// beats map_data_type, which receives the existing table's types.
Json ChainBuilder::member_target_columns(const Member& m, const Json& discovered, const Json& existing_answer) const {
  const std::set<std::string> existing_types =
      extract_target_column_types(existing_answer.is_object() ? existing_answer : Json::object());
  // Source name (lower-cased) -> target name, from a mapping list or a whitelist.
  std::map<std::string, std::string> names;
  const Json columns_list = m.entry.value("columns", Json());
  if (is_mapping_list(columns_list)) {
    for (const auto& element : columns_list)
      for (const auto& [source, target] : mapping_pairs(element)) names[to_lower(source)] = target;
  } else if (is_column_whitelist(columns_list)) {
    for (const auto& element : columns_list) {
      if (!element.is_object()) continue;
      const std::string target = scalar_text(element.value("name", Json()));
      // Without sourceName the whitelist name serves as both source and target.
      const std::string source = has_value(element, "sourceName") ? scalar_text(element["sourceName"]) : target;
      names[to_lower(source)] = target;
    }
  }
  const auto overrides = target_type_overrides(m.entry);
  Json out = Json::array();
  for (const auto& d : discovered) {
    const std::string name = scalar_text(d.value("name", Json()));
    auto mapped_name = names.find(to_lower(name));
    // With no mapping or whitelist, or one that yields no names, every discovered column is kept
    // under its own name.
    if (!names.empty() && mapped_name == names.end()) continue;
    Json col = Json::object();
    col["id"] = require_column_id(d, m.key);
    col["position"] = value_or(d, "position", 0);
    col["name"] = mapped_name != names.end() ? mapped_name->second : name;
    if (auto o = overrides.find(to_lower(name)); o != overrides.end()) {
      col["dataType"] = o->second;
    } else {
      const Json source_type = value_or(d, "dataType", value_or(d, "type", Json("")));
      col["dataType"] =
          map_data_type(scalar_text(source_type), run_.source_node_info, run_.target_node_info, existing_types);
    }
    col["isPK"] = coerce_is_pk(d.value("isPK", Json())) || keys_listed(m.entry, name);
    col["isIdentity"] = value_or(d, "isIdentity", false);
    col["isNullable"] = value_or(d, "isNullable", false);
    enrich_column(col, d);
    out.push_back(std::move(col));
  }
  return out;
}

// Appends the columns listed under the member's customProperties.target.targetOnlyColumns. Each
// element is either a bare name, taking the defaults varchar, 1024, 0, 0 and not nullable, or an
// object that overrides them. A column of the same exact-case name in the existing target answer
// supplies its own type, length, precision, scale and nullability instead. New ids continue past
// the largest integer id present: ids 3 and 7 give the first target-only column 8 and the next 9.
void ChainBuilder::add_target_only_columns(const Member& m, Json& columns, const Json& existing_answer) const {
  const Json only = own_properties(m.entry, "target").value("targetOnlyColumns", Json());
  if (!only.is_array() || only.empty()) return;
  log_info(fmt::format("Adding {} target-only columns for table {} in MultiTable entity", only.size(), m.key));
  const Json existing_columns = columns_of_answer(existing_answer);
  const std::set<std::string> existing_types =
      extract_target_column_types(existing_answer.is_object() ? existing_answer : Json::object());
  long long counter = 0;
  for (const auto& c : columns)
    if (c.contains("id") && c["id"].is_number_integer()) counter = std::max(counter, c["id"].get<long long>());
  for (const auto& element : only) {
    ++counter;
    std::string name = element.is_object() ? scalar_text(element.value("name", Json())) : scalar_text(element);
    Json type = "varchar", length = 1024, prec = 0, scale = 0, nullable = false;
    if (element.is_object()) {
      type = value_or(element, "dataType", value_or(element, "type", "varchar"));
      length = value_or(element, "dataLength", 1024);
      prec = value_or(element, "numPrec", 0);
      scale = value_or(element, "numScale", 0);
      nullable = value_or(element, "isNullable", false);
    }
    const Json* found = nullptr;
    for (const auto& c : existing_columns)
      if (c.is_object() && c.value("name", Json()) == Json(name)) found = &c;
    if (found) {
      log_info(fmt::format("Using discovered properties for target-only column '{}' from target table", name));
      type = value_or(*found, "dataType", value_or(*found, "type", type));
      length = value_or(*found, "charMaxLength", length);
      prec = value_or(*found, "numPrec", prec);
      scale = value_or(*found, "numScale", scale);
      nullable = value_or(*found, "isNullable", nullable);
    } else if (element.is_object()) {
      std::vector<std::string> missing;
      for (const char* key : {"name", "type", "dataLength", "numericPrecision", "numericScale", "isNullable"})
        if (!has_value(element, key)) missing.emplace_back(key);
      if (!missing.empty()) {
        const std::string message = fmt::format(
            "Target-only column '{}' in table '{}' is missing required properties: {}. All properties (name, type, "
            "dataLength, numericPrecision, numericScale, isNullable) must be specified when the column doesn't "
            "exist in the target table.",
            name, m.key, python_list(missing));
        log_error(message);
        if (!req_.skip_errors) throw Error(message);
      }
    }
    Json col = Json::object();
    col["id"] = counter;
    col["position"] = 0;
    col["name"] = name;
    // The chain side stores the mapped type under type, not dataType.
    col["type"] = map_data_type(scalar_text(type), run_.source_node_info, run_.target_node_info, existing_types);
    col["charMaxLength"] = length;
    col["numPrec"] = prec;
    col["numScale"] = scale;
    col["isNullable"] = nullable;
    col["isIdentity"] = false;
    col["isPK"] = false;
    // Remaining detail members come from the existing column only where col has not already set
    // them.
    if (found)
      for (const char* key : kDetailMembers)
        if (!col.contains(key) && has_value(*found, key)) col[key] = (*found)[key];
    columns.push_back(std::move(col));
  }
}

// Same search as check_source_keys, over discovery and then the built target columns; its error
// names yaml_target_schema.
void ChainBuilder::check_target_keys(const Member& m, const Json& discovered, const Json& own_columns) const {
  if (!has_value(m.entry, "keys")) return;
  for (const auto& key : key_names(m.entry)) {
    if (find_column_ci(discovered, key)) continue;
    log_warning(fmt::format(
        "Warning: Target key '{}' not found in columns for table '{}'. Searching in target_table_columns...", key,
        m.key));
    if (find_column_ci(own_columns, key)) continue;
    throw Error(fmt::format(
        "CRITICAL ERROR: Target key '{}' not found in discovery or target_table_columns for MultiTable component "
        "'{}' in schema '{}'.",
        key, m.key, run_.yaml_target_schema));
  }
}

// Pairs every discovered source column of every member with the same column id on the target side,
// regardless of any mapping list or whitelist. A member with source_id 10, target_id 20 and
// columns 1 and 2 yields {10,20,1,1} and {10,20,2,2}. The target agent and the entity itself both
// carry this matrix.
Json ChainBuilder::mapping_matrix() const {
  Json matrix = Json::array();
  for (const auto& m : members_) {
    log_info(fmt::format("Table mapping for {}: source_id={}, target_id={}", m.key, scalar_text(m.source_id),
                         scalar_text(m.target_id)));
    for (const auto& d : discover_source(m)) {
      const Json& id = require_column_id(d, m.key);
      matrix.push_back({{"sourceTableObjectId", m.source_id},
                        {"targetTableObjectId", m.target_id},
                        {"sourceColumnId", id},
                        {"targetColumnId", id}});
    }
  }
  return matrix;
}

// Settings come from the last member's customProperties.source; absent values default to 1000
// items per iteration, 1024 KB per transaction message and a 100 ms polling interval. Entity ids
// are left as empty strings.
Json ChainBuilder::source_agent(const Json& settings) const {
  Json type = Json::object();
  type["type"] = "Source";
  type["maxFetchItemsCountPerIteration"] = value_or(settings, "maxItemsCountPerIteration", 1000);
  type["maxTransactionMessageKbSize"] = value_or(settings, "maxTransactionMessageKbSize", 1024);
  type["pollingIntervalMilliseconds"] = value_or(settings, "pollingIntervalMilliseconds", 100);
  type["unchangedDataFilterType"] = "ENTIRE_ROW";
  Json agent = Json::object();
  agent["type"] = "MultiTable";
  agent["entityId"] = "";
  agent["agentEntityId"] = "";
  agent["entityName"] = entity_name_;
  agent["entityType"] = std::move(type);
  agent["agentId"] = req_.source_agent_id;
  agent["orderIndex"] = 0;
  agent["customProperties"] = Json::object();
  agent["tablesProperties"] = source_properties_;
  agent["tables"] = source_tables_;
  agent["columns"] = source_columns_;
  return agent;
}

// Settings come from the last member's customProperties.target. Pre- and post-snapshot commands
// are copied only when they are non-empty objects, so an empty or scalar value leaves the key out.
Json ChainBuilder::target_agent(const Json& settings, const Json& matrix) const {
  Json type = Json::object();
  type["type"] = "Target";
  type["allowedOperations"] = get_allowed_operations(settings);
  type["snapshotWritingConcurrency"] = value_or(settings, "snapshotWritingConcurrency", 1);
  type["columnsMappingMatrix"] = matrix;
  type["tablesWithUnlockedSchema"] = Json::array();
  type["tablesWithUnlockedDataTypes"] = Json::array();
  type["useBulkOperationsDuringCDC"] = value_or(settings, "useBulkOperationsDuringCDC", false);
  type["useBulkOperationsWhileSnapshot"] = value_or(settings, "useBulkOperationsWhileSnapshot", false);
  Json properties = Json::object();
  properties["ttlValue"] = value_or(settings, "ttlValue", 0);
  for (const char* key : {"postSnapshotCommand", "preSnapshotCommand"})
    if (settings.contains(key) && settings[key].is_object() && !settings[key].empty()) properties[key] = settings[key];
  Json agent = Json::object();
  agent["type"] = "MultiTable";
  agent["entityId"] = "";
  agent["agentEntityId"] = "";
  agent["entityName"] = entity_name_;
  agent["entityType"] = std::move(type);
  agent["agentId"] = req_.target_agent_id;
  agent["orderIndex"] = 0;
  agent["customProperties"] = std::move(properties);
  agent["tablesProperties"] = target_properties_;
  agent["tables"] = target_tables_;
  agent["columns"] = target_columns_;
  return agent;
}

// The group of the chain's last member, as the group map resolves it.
std::string ChainBuilder::group_id(const std::string& entity_name) const {
  // A groupId that is a string-valued key of group_map is taken as a group name and resolved to
  // its id; otherwise it is taken as an id and its name is found by reverse search. With group_map
  // {Sales: g-1}, both Sales and g-1 resolve to id g-1 and name Sales. Blank, default, or
  // resolving to the default all return kDefaultGroup, which build leaves off the entity.
  const Json& entry = members_.back().entry;
  if (!has_value(entry, "groupId")) return kDefaultGroup;
  const std::string requested = trim(scalar_text(entry["groupId"]));
  if (requested.empty() || requested == kDefaultGroup) return kDefaultGroup;
  std::string id = requested, name = requested;
  if (run_.group_map.contains(requested) && run_.group_map[requested].is_string()) {
    id = run_.group_map[requested].get<std::string>();
  } else {
    // When several names map to the same id, the last one found names the group.
    for (auto it = run_.group_map.begin(); it != run_.group_map.end(); ++it)
      if (it.value() == Json(requested)) name = it.key();
  }
  if (id == kDefaultGroup) return kDefaultGroup;
  log_info(fmt::format("Assigning multi-table entity '{}' to group: {} (ID: {})", entity_name, name, id));
  return id;
}

// The source, target and matrix passes must keep this order, since planned_chain_reads queued the
// hub reads in exactly that sequence. The entity name comes from the first member's entityName,
// defaulting to source_schema.key, while agent settings and group come from the last member.
Json ChainBuilder::build() {
  const Member& first = members_.front();
  entity_name_ = has_value(first.entry, "entityName") ? scalar_text(first.entry["entityName"])
                                                      : req_.source_schema + "." + first.key;
  for (const auto& m : members_) add_source_side(m);
  for (const auto& m : members_) add_target_side(m);
  const Json matrix = mapping_matrix();
  const Json& last = members_.back().entry;
  Json entity = Json::object();
  entity["entityId"] = "";
  entity["entityName"] = entity_name_;
  entity["agentEntities"] =
      Json::array({source_agent(own_properties(last, "source")), target_agent(own_properties(last, "target"), matrix)});
  entity["columnsMappingMatrix"] = matrix;
  const std::string group = group_id(entity_name_);
  if (group != kDefaultGroup) entity["groupId"] = group;
  return entity;
}

// Table ids come from the discovery lookups when those carry an id, else from get_table_id on the
// same schema and name, and are then normalized by integer_id. The source side uses the request's
// source_schema; the target side uses the run's yaml_target_schema.
Member make_member(const DriverRun& run, const std::string& key, const Json& entry) {
  const CreateEntitiesRequest& req = run.req;
  Member m{key, entry, has_value(entry, "sourceTableName") ? scalar_text(entry["sourceTableName"]) : key, {}, {}};
  const Json* source = run.source_lookup.find(req.source_schema, m.source_table);
  m.source_id = integer_id(source && has_value(*source, "id") ? (*source)["id"]
                                                              : Json(get_table_id(req.source_schema, m.source_table)));
  const Json* target = run.target_lookup.find(run.yaml_target_schema, key);
  m.target_id = integer_id(target && has_value(*target, "id") ? (*target)["id"]
                                                              : Json(get_table_id(run.yaml_target_schema, key)));
  return m;
}

// The chain's members that the section's whitelist admits (all without one).
std::vector<Member> admitted_members(const DriverRun& run, const Chain& chain) {
  std::vector<Member> kept;
  std::vector<std::string> removed, remaining;
  for (const auto& [key, entry] : chain.members) {
    // An empty whitelist admits every member; otherwise only keys it contains are admitted.
    if (!run.whitelist.empty() && !run.whitelist.count(key)) {
      removed.push_back(key);
      continue;
    }
    remaining.push_back(key);
    kept.push_back(make_member(run, key, entry));
  }
  if (kept.empty()) {
    log_info(fmt::format("Skipping chain '{}' - no tables in whitelist for schema '{}'", chain.chain_id,
                         run.req.source_schema));
  } else if (!removed.empty()) {
    log_info(fmt::format("Chain '{}': filtered out by the whitelist: {}; remaining: {}", chain.chain_id,
                         python_list(removed), python_list(remaining)));
  }
  return kept;
}

// The hub reads chain `index` will make, in the order ChainBuilder makes
// them: every member's source columns, then every member's source columns
// again with its target columns, then every member's source columns for the
// mapping matrix.
std::vector<HubRead> planned_chain_reads(const DriverRun& run, std::size_t index) {
  // Applies the same whitelist test as admitted_members and the same sourceTableName rule as
  // make_member, so the list matches ChainBuilder's reads; two admitted members give 2 + 4 + 2 = 8
  // reads. A chain with no admitted members yields no reads.
  const CreateEntitiesRequest& req = run.req;
  std::vector<std::pair<std::string, std::string>> members;  // (key, source table)
  for (const auto& [key, entry] : run.chains[index].members)
    if (run.whitelist.empty() || run.whitelist.count(key))
      members.emplace_back(key, has_value(entry, "sourceTableName") ? scalar_text(entry["sourceTableName"]) : key);
  std::vector<HubRead> reads;
  for (const auto& [key, source] : members) reads.push_back({HubReadKind::SourceColumns, req.source_schema, source});
  for (const auto& [key, source] : members) {
    reads.push_back({HubReadKind::SourceColumns, req.source_schema, source});
    reads.push_back({HubReadKind::TargetColumns, req.target_schema, key});
  }
  for (const auto& [key, source] : members) reads.push_back({HubReadKind::SourceColumns, req.source_schema, source});
  return reads;
}

}  // namespace

// Walks the chains in order, building one MultiTable entity for each chain with at least one
// admitted member and appending it to run.multi_table_entities. A ReadAhead fed by
// planned_chain_reads is exposed through run.reads for the length of the loop.
void build_chain_entities(DriverRun& run) {
  ReadAhead reads(hub_read_target(run.req), run.chains.size(),
                  [&run](std::size_t index) { return planned_chain_reads(run, index); }, run.req.hub_concurrency);
  run.reads = &reads;
  // Clears run.reads when the function exits, including by exception, so the pointer never
  // outlives the local ReadAhead.
  struct Detach {
    DriverRun& run;
    ~Detach() { run.reads = nullptr; }
  } detach{run};
  for (std::size_t index = 0; index < run.chains.size(); ++index) {
    const Chain& chain = run.chains[index];
    run.table_index = index;
    // advance runs before the skip checks, so skipped chains still move the read-ahead past their
    // index.
    reads.advance(index);
    if (chain.members.empty()) continue;
    std::vector<Member> members = admitted_members(run, chain);
    if (members.empty()) continue;
    log_info(fmt::format("Creating MultiTable entity for chainId: {} with {} tables in YAML order:", chain.chain_id,
                         members.size()));
    for (size_t i = 0; i < members.size(); ++i) log_info(fmt::format("  {}. Table {}", i + 1, members[i].key));
    run.multi_table_entities.push_back(ChainBuilder(run, chain.chain_id, std::move(members)).build());
  }
}

}  // namespace qv
