/*
 * Builds the export document of one pipeline and its YAML text. pipeline_document first refuses a
 * pipeline in maintenance mode. It then reads the entities, sets the source and target kinds from
 * the agents, attaches scheduler jobs unless skipped, and fills null column types from discovery
 * before turning the model into the document body. export_pipeline_yaml puts the export header
 * before the dumped document. Failures of the maintenance check, the SMTP fetch and the enrichment
 * are only logged, while other errors propagate.
 */
#include "package/pipeline_yaml.h"

#include "hub/hub_operations.h"
#include "hub/pipelines_api.h"
#include "hub/smtp_api.h"
#include "log/log.h"
#include "package/credentials.h"
#include "package/export_header.h"
#include "package/field_reading.h"
#include "package/template_structure.h"
#include "package/type_enrichment.h"
#include "yaml/yaml.h"

namespace qv::package {

// A failed request counts as not in maintenance, so a hub that cannot answer this call does not
// block the export.
bool get_pipeline_maintenance_state(const HubSession& hub, const std::string& pipeline_id) {
  try {
    const Json answer = get_pipeline(hub, pipeline_id);
    // Only an object answer whose member equals JSON true refuses the export; any other value, or
    // a missing member, lets it go on.
    return answer.is_object() && member(answer, "isInMaintenanceMode") == true;
  } catch (const std::exception& e) {
    log_warning("Could not determine maintenance state for pipeline " + pipeline_id +
                " (assuming not in maintenance): " + e.what());
    return false;
  }
}

std::optional<Json> fetch_global_notification_config(const HubSession& hub, bool include_secrets) {
  Json answer;
  try {
    // Only the request is guarded here; masking runs after the try, so its errors reach the
    // caller.
    answer = get_smtp_settings(hub, include_secrets);
  } catch (const std::exception& e) {
    log_warning(std::string("Failed to fetch global SMTP config: ") + e.what());
    return std::nullopt;
  }
  if (!answer.is_object()) return std::nullopt;
  // Without secrets the answer passes through mask_credentials before it leaves; with secrets it
  // is returned as the hub sent it.
  return include_secrets ? answer : mask_credentials(answer);
}

Json pipeline_document(const ExportSources& sources, const std::string& pipeline_id,
                       const PipelineYamlOptions& options) {
  // The check comes before any entity is read, so a refused pipeline costs one request and the
  // caller gets PipelineInMaintenanceError.
  if (get_pipeline_maintenance_state(sources.hub, pipeline_id)) {
    log_info("Refusing to export pipeline " + pipeline_id + ": it is currently in maintenance mode.");
    throw PipelineInMaintenanceError("Pipeline " + pipeline_id +
                                     " is currently in maintenance mode and cannot be backed up. Exit maintenance "
                                     "mode on Vantor and try again.");
  }
  PipelineReading reading = read_pipeline(sources.hub, pipeline_id);
  const auto [source_type, target_type] = infer_agent_schema_types(sources.hub, pipeline_id);
  // The kinds must be set on the model before build_yaml_structure reads it below.
  reading.model.set_kinds(source_type, target_type);
  if (!options.skip_schedules) attach_pipeline_jobs(reading, sources.scheduler, pipeline_id);
  try {
    const int enriched =
        enrich_null_column_types_from_discovery(reading.model, reading.entities, sources.hub, pipeline_id);
    // enriched counts tables, so zero logs nothing; a failure leaves the null types in place and
    // the export continues.
    if (enriched)
      log_info("export_pipeline_yaml: enriched null column types for " + std::to_string(enriched) +
               " table(s) via live Vantor discovery for pipeline " + pipeline_id);
  } catch (const std::exception& e) {
    log_warning("export_pipeline_yaml: column-type enrichment failed for pipeline " + pipeline_id + ": " + e.what());
  }
  Json body = build_yaml_structure(reading.model, reading.groups.name_to_meta);
  // The reading is not used after this line, and resetting it releases the entities before the
  // document is assembled.
  reading = PipelineReading{};  // the entities are no longer needed

  Json document = Json::object();
  document["exportMetadata"] =
      Json{{"pipelineId", pipeline_id},
           {"pipelineName", fetch_pipeline_name(sources.hub, pipeline_id, "export_pipeline_yaml: could not fetch "
                                                                          "pipeline name: ")}};
  // Body members are assigned after exportMetadata, so a body member with the same key would
  // replace it.
  for (auto& [key, value] : body.items()) document[key] = std::move(value);
  if (options.include_global_config) {
    try {
      std::optional<Json> smtp = fetch_global_notification_config(sources.hub, options.include_secrets);
      // An empty SMTP map is left out rather than written as an empty section.
      if (smtp && !smtp->empty()) {
        document["globalNotifications"] = std::move(*smtp);
        log_info("Added global notification config to YAML export for pipeline " + pipeline_id);
      }
    } catch (const std::exception& e) {
      log_warning("Failed to add global notification config to YAML export for pipeline " + pipeline_id + ": " +
                  e.what());
    }
  }
  return document;
}

std::string export_pipeline_yaml(const ExportSources& sources, const std::string& pipeline_id,
                                 const PipelineYamlOptions& options) {
  const Json document = pipeline_document(sources, pipeline_id, options);
  // The document is built before the header, so a maintenance refusal throws before any header
  // request is made.
  return build_export_header(sources.hub, pipeline_id, sources.header_url) + yaml_dump(document);
}

}  // namespace qv::package
