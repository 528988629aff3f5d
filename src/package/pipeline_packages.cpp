/*
 * Builds downloadable backups of one pipeline. export_pipeline_entities_package exports the
 * pipeline document with global configuration. When no function references are found, it returns
 * that document alone as YAML; otherwise it zips the document with the function sources.
 * export_pipeline_full_backup refuses pipelines in maintenance mode. Under one pipeline_{id}/
 * folder, it zips the document without global configuration, an agents configuration, the global
 * notification settings and the function sources.
 */
#include "package/pipeline_packages.h"

#include "core/text.h"
#include "hub/pipelines_api.h"
#include "log/log.h"
#include "package/agents_config.h"
#include "package/entity_reading.h"
#include "package/export_header.h"
#include "package/field_reading.h"
#include "package/function_sources.h"
#include "package/safe_names.h"
#include "yaml/yaml.h"

namespace qv::package {

Json entities_for_functions(const HubSession& hub, const std::string& pipeline_id) {
  try {
    return fetch_pipeline_entities(hub, pipeline_id);
  } catch (const std::exception& e) {
    log_error("Failed to fetch entities for UDF export in pipeline " + pipeline_id + ": " + e.what());
    // A failed entity fetch is logged and treated as no functions, so the export goes on without
    // function sources.
    return Json::array();
  }
}

ExportDownload export_pipeline_entities_package(const ExportSources& sources, const std::string& pipeline_id,
                                                bool include_secrets) {
  PipelineYamlOptions options;
  options.include_secrets = include_secrets;
  options.include_global_config = true;
  const std::string document = export_pipeline_yaml(sources, pipeline_id, options);
  const std::vector<FunctionReference> functions =
      discover_udfs_from_entities(entities_for_functions(sources.hub, pipeline_id));
  const std::string name =
      fetch_pipeline_name(sources.hub, pipeline_id, "export_pipeline_entities_package: could not fetch pipeline name: ");
  const std::string safe_name = safe_pipeline_name(name, pipeline_id);
  const std::string timestamp = local_timestamp();
  if (functions.empty())
    return {document, "application/x-yaml", "backup_" + pipeline_id + "_" + timestamp + ".yaml"};
  ZipWriter zip;
  zip.add(pipeline_backup_name(safe_name, pipeline_id, timestamp, ".yaml"), document);
  const int written = write_udf_sources_to_zip(zip, sources.hub, pipeline_id, functions);
  log_info("Entity-only export for pipeline " + pipeline_id + " includes " + std::to_string(written) +
           " UDF source(s)");
  return {zip.finish(), "application/zip", pipeline_backup_name(safe_name, pipeline_id, timestamp, ".zip")};
}

ExportDownload export_pipeline_full_backup(const ExportSources& sources, const std::string& pipeline_id,
                                           bool include_secrets) {
  Json pipeline;
  try {
    pipeline = get_pipeline(sources.hub, pipeline_id);
  } catch (const std::exception& e) {
    log_exception("Failed to fetch pipeline " + pipeline_id + " metadata", e);
    // The fetch failure is logged and rethrown, because the name and the maintenance flag come
    // from this answer.
    throw;
  }
  const std::string name = truthy(member(pipeline, "name")) ? text_of(pipeline["name"]) : pipeline_id;
  // Only a literal true blocks the export; a missing or non-boolean flag does not.
  if (member(pipeline, "isInMaintenanceMode") == true) {
    log_info("Refusing to export full backup for pipeline " + name + " (" + pipeline_id +
             "): it is currently in maintenance mode.");
    throw PipelineInMaintenanceError("Pipeline " + name + " (" + pipeline_id +
                                     ") is currently in maintenance mode and cannot be backed up. Exit maintenance "
                                     "mode on Vantor and try again.");
  }
  // Every entry of the full backup is placed under this one folder per pipeline id.
  const std::string prefix = "pipeline_" + pipeline_id + "/";
  const std::string safe_name = safe_pipeline_name(name, pipeline_id);
  const std::string timestamp = local_timestamp();
  PipelineYamlOptions options;
  options.include_secrets = include_secrets;
  // Global configuration is kept out of the document here; only the notification settings are
  // written below, in a separate file.
  options.include_global_config = false;
  ZipWriter zip;
  zip.add(prefix + pipeline_backup_name(safe_name, pipeline_id, timestamp, ".yaml"),
          export_pipeline_yaml(sources, pipeline_id, options));
  const std::vector<FunctionReference> functions =
      discover_udfs_from_entities(entities_for_functions(sources.hub, pipeline_id));
  AgentsCollection agents(include_secrets);
  agents.add_pipeline_from_hub(sources.hub, pipeline_id, name);
  // agents-config.yaml is written only when the collection holds agents for this pipeline.
  if (agents.has_agents()) zip.add(prefix + "agents-config.yaml", agents.yaml());
  try {
    std::optional<Json> smtp = fetch_global_notification_config(sources.hub, include_secrets);
    // A missing or empty notification configuration writes nothing. A failure to fetch it is only
    // logged, so the backup still completes.
    if (smtp && !smtp->empty()) {
      // The "global-config" stem is among the reserved names, so a package import never takes this
      // file for a pipeline document.
      zip.add(prefix + "global-config.yaml", yaml_dump(Json{{"globalNotifications", *smtp}}));
      log_info("Exported global notification config for pipeline " + pipeline_id);
    }
  } catch (const std::exception& e) {
    log_warning("Failed to export global notification config for pipeline " + pipeline_id + ": " + e.what());
  }
  // The count of written sources is not used here; sources go under the same folder prefix.
  write_udf_sources_to_zip(zip, sources.hub, pipeline_id, functions, prefix);
  return {zip.finish(), "application/zip", pipeline_backup_name(safe_name, pipeline_id, timestamp, ".zip")};
}

}  // namespace qv::package
