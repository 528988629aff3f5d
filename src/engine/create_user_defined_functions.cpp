/*
 * Registers the user-defined functions that the YAML attaches to each discovered source table's
 * target. create_user_defined_functions_main wraps compile_functions_of_schema in
 * run_schema_command. The flow takes the agents and tables from start_schema_command, builds a
 * UdfContext of hub, pipeline and source folders, and prints node information, configuration and
 * settings. For each named table that the filters keep, it passes a non-empty
 * customProperties.target.udf array to handle_udf_function_definition.
 */
#include "engine/create_user_defined_functions.h"

#include <fmt/format.h>

#include "config/config_loader.h"
#include "core/secrets.h"
#include "engine/create_all_entities.h"
#include "engine/schema_commands.h"
#include "engine/udfs.h"
#include "hub/discovery_api.h"
#include "log/log.h"

namespace qv {
namespace {

// Returns null when any level is missing; the caller acts only on a non-empty array.
Json table_udfs(const Json& entry) {
  if (!entry.contains("customProperties") || !entry["customProperties"].is_object()) return Json();
  const Json& cp = entry["customProperties"];
  if (!cp.contains("target") || !cp["target"].is_object() || !cp["target"].contains("udf")) return Json();
  return cp["target"]["udf"];
}

void compile_functions_of_schema(const EngineSettings& settings, const std::string& pipeline_id,
                                 const std::string& source_schema, const std::string& source_type,
                                 const std::string& target_type, const std::optional<std::string>& yaml_file) {
  const HubSession& hub = settings.hub;
  const Json document = yaml_file ? load_yaml_config(*yaml_file) : Json();
  const SchemaCommandStart start =
      start_schema_command(hub, pipeline_id, source_schema, source_type, target_type, false);
  // Only the file path matters for finding the function folder, so the document passed carries a
  // null configuration.
  const UdfContext context{hub, pipeline_id,
                           {function_source_folder(settings, EngineDocument{Json(), yaml_file}),
                            settings.workspace_root}};
  print_line("Source Node Info: " + masked_json_text(get_node_info(hub, pipeline_id, start.source_agent_id)));
  print_line("Target Node Info: " + masked_json_text(get_node_info(hub, pipeline_id, start.target_agent_id)));
  print_line("Configuration: " + masked_json_text(document));
  print_line(fmt::format("Settings: UDF_PATH={}, workspace={}", context.folders.udf_path,
                         context.folders.workspace_root));

  // Only the root key of the source schema is looked at here.
  const Json section = document.is_object() && document.contains(source_schema) && document[source_schema].is_object()
                           ? document[source_schema]
                           : Json::object();
  const SectionTables tables = section_tables(section);
  for (const auto& table : start.tables) {
    const std::string table_name = discovered_table_name(table);
    if (table_name.empty()) {
      print_line("Warning: Table without name encountered. Skipping.");
      continue;
    }
    if (skipped_by_filters(tables, table_name)) {
      print_line("Skipping table: " + table_name);
      continue;
    }
    const Json udfs = table_udfs(custom_entry(tables, table_name, false));
    if (udfs.is_array() && !udfs.empty()) {
      print_line(fmt::format("Found UDFs for table {}: {}", table_name, masked_json_text(udfs)));
      handle_udf_function_definition(context, table_name, udfs);
    } else {
      print_line("No UDFs defined for table " + table_name);
    }
  }
}

}  // namespace

// Returns run_schema_command's result for the function flow; target_schema is passed through to it
// only as a parameter.
bool create_user_defined_functions_main(const EngineSettings& settings, const std::string& pipeline_id,
                                        const std::string& source_schema, const std::string& target_schema,
                                        const std::string& source_type, const std::string& target_type,
                                        const std::optional<std::string>& yaml_file, bool skip_errors) {
  log_info("Starting entity creation for pipeline " + pipeline_id);
  return run_schema_command("Entity creation completed successfully for pipeline " + pipeline_id, skip_errors, [&] {
    compile_functions_of_schema(settings, pipeline_id, source_schema, source_type, target_type, yaml_file);
  });
}

}  // namespace qv
