/*
 * Creates the missing target tables of one source and target schema pair, plus the groups the
 * document names, without creating entities. create_all_tables_main wraps create_tables_of_schema
 * in run_schema_command, which turns failures into its boolean result. The flow loads the YAML,
 * takes the agent IDs and discovered tables from start_schema_command, creates each group named in
 * any schema section, and fetches both agents' node information once into a TableCreationContext.
 * Then, for each named discovered table that the section's filters keep, it reads the source
 * columns, picks the target name and keys, and hands them to handle_table_creation.
 */
#include "engine/create_all_tables.h"

#include <set>

#include <fmt/format.h>

#include "config/config_loader.h"
#include "core/secrets.h"
#include "core/text.h"
#include "engine/column_shaping.h"
#include "engine/create_all_entities.h"
#include "engine/entity_groups.h"
#include "engine/schema_commands.h"
#include "engine/table_creation.h"
#include "hub/discovery_api.h"
#include "log/log.h"

namespace qv {
namespace {

// The schema sections of a document: the `schemas` map when it is not
// empty, else the root's map values.
std::vector<const Json*> schema_sections(const Json& document) {
  // If "schemas" is missing, empty or not a map, the root is used and its object values become
  // sections. E.g. {"schemas": {}, "dbo": {...}} yields both the empty "schemas" map and "dbo".
  // Non-object values are skipped.
  std::vector<const Json*> out;
  if (!document.is_object()) return out;
  const Json* holder = &document;
  if (document.contains("schemas") && document["schemas"].is_object() && !document["schemas"].empty())
    holder = &document["schemas"];
  for (auto it = holder->begin(); it != holder->end(); ++it)
    if (it.value().is_object()) out.push_back(&it.value());
  return out;
}

// Group names come from the custom entries of every section, not only the processed schema. They
// are trimmed, and null, empty and default-group names are skipped. Each name is created once in
// order of first appearance, so "ops" named in two sections gives one create_group call.
void create_document_groups(const HubSession& hub, const std::string& pipeline_id, const Json& document) {
  std::vector<std::string> names;
  std::set<std::string> seen;
  for (const Json* section : schema_sections(document)) {
    const SectionTables tables = section_tables(*section);
    for (auto it = tables.custom.begin(); it != tables.custom.end(); ++it) {
      const Json& entry = it.value();
      if (!entry.is_object() || !entry.contains("groupId") || entry["groupId"].is_null()) continue;
      const std::string name = trim(scalar_text(entry["groupId"]));
      // seen.insert(...).second is false for a name already collected, which drops the duplicate.
      if (name.empty() || name == kDefaultGroup || !seen.insert(name).second) continue;
      names.push_back(name);
    }
  }
  for (const auto& name : names) {
    const std::string id = create_group(hub, pipeline_id, name);
    // An ID equal to kDefaultGroup is not logged.
    if (id != kDefaultGroup) log_info(fmt::format("Created/retrieved group '{}' with ID: {}", name, id));
  }
}

// Keys are picked in order: a non-empty "keys" array in the entry; else the names of columns whose
// isPK coerces to true (a column without a name adds null); else documentKey.keys as given; else
// an empty array.
Json requested_keys(const Json& entry, const Json& columns) {
  if (entry.contains("keys") && entry["keys"].is_array() && !entry["keys"].empty()) return entry["keys"];
  Json keys = Json::array();
  if (columns.is_array())
    for (const auto& c : columns)
      if (c.is_object() && c.contains("isPK") && coerce_is_pk(c["isPK"])) keys.push_back(c.value("name", Json()));
  if (!keys.empty()) return keys;
  if (entry.contains("documentKey") && entry["documentKey"].is_object() && entry["documentKey"].contains("keys"))
    return entry["documentKey"]["keys"];
  return keys;
}

// Returns whole isPK column objects, not their names; these are what table creation receives.
Json primary_key_columns(const Json& columns) {
  Json keys = Json::array();
  if (columns.is_array())
    for (const auto& c : columns)
      if (c.is_object() && c.contains("isPK") && coerce_is_pk(c["isPK"])) keys.push_back(c);
  return keys;
}

void create_tables_of_schema(const EngineSettings& settings, const std::string& pipeline_id,
                             const std::string& source_schema, const std::string& target_schema,
                             const std::string& source_type, const std::string& target_type,
                             const std::optional<std::string>& yaml_file) {
  const HubSession& hub = settings.hub;
  // Without a file the document is null, so no groups are created and the section is empty (no
  // filters, no custom entries).
  const Json document = yaml_file ? load_yaml_config(*yaml_file) : Json();
  const SchemaCommandStart start =
      start_schema_command(hub, pipeline_id, source_schema, source_type, target_type, true);
  create_document_groups(hub, pipeline_id, document);

  TableCreationContext context;
  context.hub = hub;
  context.pipeline_id = pipeline_id;
  context.create_table_setting = settings.create_tables;
  context.source_node_info = get_node_info(hub, pipeline_id, start.source_agent_id);
  log_info("Source Node Info:" + masked_json_pretty(context.source_node_info));
  context.target_node_info = get_node_info(hub, pipeline_id, start.target_agent_id);
  log_info("Target Node Info:" + masked_json_pretty(context.target_node_info));

  // A non-null "target" in the section overrides the target_schema argument for every table.
  const Json section = locate_section(document, source_schema);
  const std::string yaml_target_schema =
      section.contains("target") && !section["target"].is_null() ? scalar_text(section["target"]) : target_schema;
  const SectionTables tables = section_tables(section);
  for (const auto& table : start.tables) {
    const std::string table_name = discovered_table_name(table);
    if (table_name.empty()) {
      log_warning("Warning: Table without name encountered. Skipping.");
      continue;
    }
    if (skipped_by_filters(tables, table_name)) {
      log_info("Skipping table: " + table_name);
      continue;
    }
    const Json answer = get_table_columns(hub, pipeline_id, start.source_agent_id, source_schema, table_name);
    // An answer without "columns" gives an empty list, so the table gets no primary-key columns.
    const Json columns = answer.is_object() && answer.contains("columns") ? answer["columns"] : Json::array();
    const Json entry = custom_entry(tables, table_name, true);
    // A custom "name" renames the target table; otherwise the source name is kept.
    const std::string target_table =
        entry.contains("name") && !entry["name"].is_null() ? scalar_text(entry["name"]) : table_name;
    // These keys feed only the log line and the warning; handle_table_creation receives the isPK
    // columns from primary_key_columns instead.
    const Json keys = requested_keys(entry, columns);
    log_info(fmt::format("Keys for table {}: {}", table_name, masked_json_text(keys)));
    if (!keys.is_array() || keys.empty())
      log_warning(fmt::format("Warning: No keys specified for {}. Table will have no keys.", table_name));
    handle_table_creation(context, TableCreationInputs{target_table, yaml_target_schema, primary_key_columns(columns),
                                                       answer, entry});
  }
}

}  // namespace

// Returns run_schema_command's result for the table-creation flow.
bool create_all_tables_main(const EngineSettings& settings, const std::string& pipeline_id,
                            const std::string& source_schema, const std::string& target_schema,
                            const std::string& source_type, const std::string& target_type,
                            const std::optional<std::string>& yaml_file, bool skip_errors) {
  log_info("Starting entity creation for pipeline " + pipeline_id);
  return run_schema_command("Table creation completed successfully for pipeline " + pipeline_id, skip_errors, [&] {
    create_tables_of_schema(settings, pipeline_id, source_schema, target_schema, source_type, target_type, yaml_file);
  });
}

}  // namespace qv
