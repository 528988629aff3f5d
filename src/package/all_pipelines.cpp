/*
 * Builds the all-pipelines archive in one pass over the hub's pipeline list. Each pipeline not in
 * maintenance mode has its YAML document written at once, while its function references and agents
 * are gathered. After the loop come the shared agents file, the global notification settings, the
 * function sources and the skipped-pipelines file, in that order. A failing pipeline document or
 * notification fetch is logged, not rethrown.
 */
#include "package/all_pipelines.h"

#include "core/text.h"
#include "hub/hub_operations.h"
#include "log/log.h"
#include "package/agents_config.h"
#include "package/function_sources.h"
#include "package/pipeline_packages.h"
#include "package/safe_names.h"
#include "yaml/yaml.h"

namespace qv::package {
namespace {

// Function references held until after the loop, together with the pipeline they came from.
struct PipelineFunctions {
  std::string pipeline_id;
  std::vector<FunctionReference> references;
};

std::string skipped_pipelines_text(const std::vector<std::string>& skipped) {
  std::string text =
      "# The following pipelines were in maintenance mode at backup # time and have been excluded from this "
      "archive.\n"
      "# Exit maintenance mode on Vantor and run the backup again to # include them.\n"
      "\n";
  for (const auto& s : skipped) text += "- " + s + "\n";
  return text;
}

}  // namespace

std::string all_pipelines_download_name(const std::string& timestamp) {
  return "pipeline_backups_" + timestamp + ".zip";
}

void write_all_pipelines(ArchiveSink& sink, const ExportSources& sources, const AllPipelinesOptions& options) {
  const std::vector<PipelineEntry> pipelines = list_pipelines(sources.hub);
  AgentsCollection agents(options.include_secrets);
  std::vector<PipelineFunctions> functions;
  std::vector<std::string> skipped;
  int exported = 0;
  PipelineYamlOptions yaml_options;
  yaml_options.skip_schedules = options.skip_schedules;
  yaml_options.include_secrets = options.include_secrets;
  // Global settings are left out of each pipeline document; the notification settings are written
  // once below as global-config.yaml.
  yaml_options.include_global_config = false;

  for (const auto& p : pipelines) {
    // Falls back to the id when the name is absent or empty; the result names the logs, the
    // skipped list and the file.
    const std::string name = p.name && !p.name->empty() ? *p.name : p.id;
    if (p.is_in_maintenance_mode) {
      log_info("Skipping pipeline " + name + " (" + p.id +
               "): it is currently in maintenance mode and has been excluded from the backup.");
      skipped.push_back(name + " (" + p.id + ")");
      continue;
    }
    // Counted before the export attempt, so a pipeline whose document fails still adds to the
    // exported total in the final log.
    ++exported;
    try {
      std::string document = export_pipeline_yaml(sources, p.id, yaml_options);
      sink.add(pipeline_backup_name(safe_pipeline_name(name, p.id), p.id, local_timestamp(), ".yaml"),
               std::move(document));
      log_info("Exported pipeline " + name + " (" + p.id + ")");
    } catch (const std::exception& e) {
      log_error("Failed to export pipeline " + p.id + ": " + e.what());
    }
    // Runs after the try block, so function discovery and agent collection happen even when the
    // document export failed.
    functions.push_back({p.id, discover_udfs_from_entities(entities_for_functions(sources.hub, p.id))});
    agents.add_pipeline_from_hub(sources.hub, p.id, name);
  }
  if (agents.has_agents()) sink.add("agents-config.yaml", agents.yaml());
  try {
    std::optional<Json> smtp = fetch_global_notification_config(sources.hub, options.include_secrets);
    // An absent or empty result writes no file.
    if (smtp && !smtp->empty()) {
      sink.add("global-config.yaml", yaml_dump(Json{{"globalNotifications", *smtp}}));
      log_info("Exported global notification config to all-pipelines backup");
    }
  } catch (const std::exception& e) {
    log_warning(std::string("Failed to export global notification config to all-pipelines backup: ") + e.what());
  }
  // Function sources follow every pipeline document and the agents file, one pipeline at a time in
  // list order.
  for (const auto& f : functions)
    write_udf_sources_to_zip(sink, sources.hub, f.pipeline_id, f.references, "", /*log_success=*/false);
  if (!skipped.empty()) {
    sink.add("skipped-maintenance-pipelines.txt", skipped_pipelines_text(skipped));
    log_warning("Backup completed but " + std::to_string(skipped.size()) +
                " pipeline(s) were skipped because they are in maintenance mode: " + join(skipped, ", "));
  } else {
    log_info("Backup completed: " + std::to_string(exported) + " pipeline(s) exported, none in maintenance mode.");
  }
}

// The archive is finished only after every entry is added; an exception from the pipeline list
// propagates before finish is reached.
std::string export_all_pipelines_yaml(const ExportSources& sources, const AllPipelinesOptions& options) {
  ZipWriter zip;
  write_all_pipelines(zip, sources, options);
  return zip.finish();
}

}  // namespace qv::package
