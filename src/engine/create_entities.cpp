// The driver: the order of the steps of one entity-creation call.
#include <charconv>
#include <fmt/format.h>

#include "hub/discovery_api.h"
#include "core/errors.h"
#include "core/secrets.h"
#include "core/text.h"
#include "engine/column_shaping.h"
#include "engine/create_all_entities.h"
#include "engine/driver_state.h"
#include "engine/pending_steps.h"
#include "log/log.h"

namespace qv {

// When the document has a "schemas" key at all, root keys are never consulted. E.g. {"schemas":
// {"a": {}}, "dbo": {...}} with source "dbo" gives an empty section. A non-object document or
// section also gives an empty map.
Json locate_section(const Json& configuration, const std::string& source_schema) {
  if (!configuration.is_object()) return Json::object();
  if (configuration.contains("schemas")) {
    const Json& schemas = configuration["schemas"];
    if (schemas.is_object() && schemas.contains(source_schema) && schemas[source_schema].is_object())
      return schemas[source_schema];
    return Json::object();
  }
  if (configuration.contains(source_schema) && configuration[source_schema].is_object())
    return configuration[source_schema];
  return Json::object();
}

namespace {

// Null entries are skipped and other values become text, so duplicates such as 5 and "5" collapse
// into one name.
std::set<std::string> name_set(const Json& map, const char* key) {
  std::set<std::string> names;
  if (map.is_object() && map.contains(key) && map[key].is_array())
    for (const auto& v : map[key])
      if (!v.is_null()) names.insert(scalar_text(v));
  return names;
}

// Fills the run's per-section state (target schema, filters, custom entries, schema-level custom
// properties) that the later steps of create_entities read.
void read_section(DriverRun& run) {
  const CreateEntitiesRequest& req = run.req;
  run.section = locate_section(req.configuration, req.source_schema);
  const Json& section = run.section;
  run.yaml_target_schema = section.contains("target") && !section["target"].is_null()
                               ? scalar_text(section["target"])
                               : req.target_schema;
  // Static so that the reference bound below always refers to an object that outlives this call.
  static const Json no_tables = Json::object();
  const Json& tables = section.contains("tables") && section["tables"].is_object() ? section["tables"] : no_tables;
  run.whitelist = name_set(tables, "whitelist");
  run.blacklist = name_set(tables, "blacklist");
  if (tables.contains("custom")) {
    const Json& custom = tables["custom"];
    if (custom.is_object() && !custom.empty()) {
      run.custom = custom;
      for (auto it = run.custom.begin(); it != run.custom.end(); ++it) {
        const Json& e = it.value();
        // Maps each sourceTableName to its custom key; emplace keeps the first key when two
        // entries name the same source table.
        if (e.is_object() && e.contains("sourceTableName") && !e["sourceTableName"].is_null())
          run.source_table_name_keys.emplace(scalar_text(e["sourceTableName"]), it.key());
      }
    } else {
      // An empty or non-object "custom" is replaced by an empty map; an absent "custom" leaves
      // run.custom untouched.
      log_warning("Warning: 'custom' attribute is present but empty in YAML. Converting to empty dict.");
      run.custom = Json::object();
    }
  }
  if (section.contains("customProperties") && section["customProperties"].is_object())
    run.schema_custom_properties = section["customProperties"];
}

void print_summary(const DriverRun& run) {
  print_line("");
  // Plan mode prints only the totals a run would send, since nothing succeeded or failed.
  if (run.req.plan) {
    print_line("Plan complete (nothing was sent to the hub):");
    print_line(fmt::format("- Regular entities a run would send: {}", run.counts.total));
    print_line(fmt::format("- MultiTable entities a run would send: {}", run.multi_total));
    return;
  }
  print_line("Processing complete:");
  print_line(fmt::format("- Total regular entities: {}", run.counts.total));
  print_line(fmt::format("- Successfully created regular entities: {}", run.counts.successful));
  print_line(fmt::format("- Failed regular entities: {}", run.counts.failed));
  print_line(fmt::format("- Total MultiTable entities: {}", run.multi_total));
  print_line(fmt::format("- Successfully created MultiTable entities: {}", run.multi_successful));
  print_line(fmt::format("- Failed MultiTable entities: {}", run.multi_failed));
}

}  // namespace

Json EntityCreationCounts::to_json() const {
  Json out = Json::object();
  out["successful"] = successful;
  out["failed"] = failed;
  out["total"] = total;
  return out;
}

// Keys are the lower-cased (schema, name) pair. A bare string becomes {"name", "schema"}, but an
// object is stored as given even when its schema came from default_schema. Entries without a name
// or schema are skipped, and later duplicates overwrite earlier ones; e.g. "Orders" under "DBO" is
// stored at ("dbo", "orders").
void TableLookup::add_all(const Json& tables, const std::string& default_schema) {
  if (!tables.is_array()) return;
  for (const auto& t : tables) {
    std::string name, schema = default_schema;
    Json value;
    if (t.is_object()) {
      if (t.contains("name") && !t["name"].is_null()) name = scalar_text(t["name"]);
      if (t.contains("schema") && !t["schema"].is_null()) schema = scalar_text(t["schema"]);
      value = t;
    } else if (t.is_string()) {
      name = t.get<std::string>();
      value = Json{{"name", name}, {"schema", schema}};
    }
    if (name.empty() || schema.empty()) continue;
    tables_[{to_lower(schema), to_lower(name)}] = std::move(value);
  }
}

// Matches case-insensitively through the same lower-cased key; returns nullptr when the table is
// absent.
const Json* TableLookup::find(const std::string& schema, const std::string& table) const {
  auto it = tables_.find({to_lower(schema), to_lower(table)});
  return it == tables_.end() ? nullptr : &it->second;
}

// Schema-level properties are laid first and the entry's second, so the entry overrides key by
// key, one level deep. E.g. schema target {a:1, b:2} and entry target {b:3} give {a:1, b:3}. A
// side that is not a map is ignored.
EffectiveCustomProperties effective_custom_properties(const Json& schema_custom_properties, const Json& entry) {
  EffectiveCustomProperties out;
  auto lay = [](Json& into, const Json& from, const char* side) {
    if (!from.is_object() || !from.contains(side) || !from[side].is_object()) return;
    for (auto it = from[side].begin(); it != from[side].end(); ++it) into[it.key()] = it.value();
  };
  const Json entry_props = entry.is_object() && entry.contains("customProperties") ? entry["customProperties"] : Json();
  lay(out.source, schema_custom_properties, "source");
  lay(out.source, entry_props, "source");
  lay(out.target, schema_custom_properties, "target");
  lay(out.target, entry_props, "target");
  return out;
}

// Floats are truncated toward zero, and strings are trimmed and must parse completely. " 42 "
// gives 42; "12x", "" and values out of long long range give nullopt.
std::optional<long long> table_id_as_integer(const Json& id) {
  if (id.is_number_integer()) return id.get<long long>();
  if (id.is_number_float()) return static_cast<long long>(id.get<double>());
  if (id.is_string()) {
    const std::string s = trim(id.get<std::string>());
    long long v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec == std::errc() && ptr == s.data() + s.size() && !s.empty()) return v;
  }
  return std::nullopt;
}

// Trimming and upper-casing make " nosql " match; no type means tables may be created.
bool is_no_create_table_target(const std::optional<std::string>& target_type) {
  if (!target_type) return false;
  const std::string t = to_upper(trim(*target_type));
  return t == "NOSQL" || t == "OBJECT STORE";
}

// Only a non-empty array counts as configured. skipDeletion must be the boolean true, so the
// string "true" falls through to the four-operation default.
Json get_allowed_operations(const Json& target_custom_properties) {
  const Json& p = target_custom_properties;
  if (p.is_object() && p.contains("allowedOperations") && p["allowedOperations"].is_array() &&
      !p["allowedOperations"].empty()) {
    log_info("Using configured allowedOperations: " + masked_json_text(p["allowedOperations"]));
    return p["allowedOperations"];
  }
  if (p.is_object() && p.contains("skipDeletion") && p["skipDeletion"] == Json(true)) {
    log_info("Found legacy skipDeletion=true, converting to allowedOperations without DELETE");
    return Json::array({"INSERT", "UPDATE", "TRUNCATE"});
  }
  Json ops = Json::array({"INSERT", "DELETE", "UPDATE", "TRUNCATE"});
  log_info("Using default allowedOperations: " + masked_json_text(ops));
  return ops;
}

// All steps share one DriverRun, which holds the section, lookups, group map, node info, counts
// and pending entities, so their order matters. The section must be read before the target lookup,
// because the target schema can come from it.
EntityCreationCounts create_entities(const CreateEntitiesRequest& request) {
  DriverRun run(request);
  const CreateEntitiesRequest& req = request;

  // 1. Kinds and the table-creation switch.
  log_debug(fmt::format("Source kind: {} (agent {}), target kind: {} (agent {})", req.source_type,
                        req.source_agent_id, req.target_type, req.target_agent_id));
  log_info(req.create_tables
               ? "CREATE_TABLE_IF_NOT_EXISTS is enabled - will create missing tables during entity discovery"
               : "CREATE_TABLE_IF_NOT_EXISTS is disabled - assuming all tables exist");

  // 2-3. Groups and chains of the whole document; group creation.
  prescan_groups_and_chains(run);
  create_configured_groups(run);
  log_info("Group name to ID mappings: " + masked_json_pretty(run.group_map));

  // 4. Node information of both agents.
  run.source_node_info = get_node_info(req.hub, req.pipeline_id, req.source_agent_id);
  log_info("Source Node Info:" + masked_json_pretty(run.source_node_info));
  run.target_node_info = get_node_info(req.hub, req.pipeline_id, req.target_agent_id);
  log_info("Target Node Info:" + masked_json_pretty(run.target_node_info));

  // 5. The schema section.
  read_section(run);

  // 6. Source and target table lookups.
  run.source_lookup.add_all(req.tables, req.source_schema);
  // A failed target-table read is only warned about; the target lookup then stays empty and the
  // later steps run with no target tables known.
  try {
    Json target_tables = get_agent_tables(req.hub, req.pipeline_id, req.target_agent_id, run.yaml_target_schema);
    run.target_lookup.add_all(target_tables, run.yaml_target_schema);
    log_info(fmt::format("Found {} tables in target schema {}", target_tables.is_array() ? target_tables.size() : 0,
                         run.yaml_target_schema));
  } catch (const std::exception& e) {
    log_warning(fmt::format("Could not retrieve target tables for schema {}: {}", run.yaml_target_schema, e.what()));
  }

  // 7-8. First pass over the discovered tables.
  build_first_pass_entities(run);
  log_info(fmt::format("First pass consumed {} YAML keys", run.consumed_keys.size()));
  log_info("Checking for unprocessed duplicate tables with @@ separator...");

  // 9-12. Additional entries and multi-table chains. A stop asked for
  // during the first pass ends the call here, before anything is sent.
  stop_point(req.stop);
  process_additional_entries(run);
  build_chain_entities(run);
  remove_chain_members(run);
  select_entities_to_send(run);
  stop_point(req.stop);
  create_multi_table_entities(run);

  // 13. Single-table entities in chunks.
  create_entities_in_chunks(run);

  // 14. Logical partitions.
  stop_point(req.stop);
  apply_logical_partitions(run);

  // 15. Summary.
  print_summary(run);

  // 16-17. Memberships and schedules, only when something was created (a
  // run whose entities are all multi-table counts as well).
  const bool created = run.counts.successful > 0 || run.multi_successful > 0 ||
                       (req.plan && !req.plan->entities.empty());
  stop_point(req.stop);
  if (created && !req.plan) assign_entities_to_groups(run);
  if (created) create_schedules(run);

  // 18.
  return run.counts;
}

}  // namespace qv
