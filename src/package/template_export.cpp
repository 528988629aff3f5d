#include "package/template_export.h"

#include <filesystem>
#include <fstream>

#include "log/log.h"
#include "package/export_header.h"
#include "package/schedule_attachment.h"
#include "package/schema_building.h"
#include "package/schema_kinds.h"
#include "package/template_structure.h"
#include "package/type_enrichment.h"
#include "yaml/yaml.h"

namespace fs = std::filesystem;

namespace qv::package {

ExportSources export_sources(const HubSession& hub, const std::optional<std::string>& scheduler_token) {
  ExportSources sources;
  sources.hub = hub;
  const std::string token = scheduler_token && !scheduler_token->empty() ? *scheduler_token : hub.token;
  sources.scheduler = scheduler_via_hub(hub, token);
  return sources;
}

PipelineReading read_pipeline(const HubSession& hub, const std::string& pipeline_id) {
  // Groups first, so that each entity goes into the model as it is read and
  // only its essentials are kept.
  PipelineReading reading;
  reading.groups = fetch_groups_map(hub, pipeline_id);
  reading.entities = fetch_pipeline_entities_each(hub, pipeline_id, [&reading](Json entity) {
    add_entity_to_model(reading.model, entity, reading.groups);
    return entity_essentials(entity);
  });
  return reading;
}

void attach_pipeline_jobs(PipelineReading& reading, const SchedulerSession& scheduler,
                          const std::string& pipeline_id) {
  const Json jobs = fetch_pipeline_jobs(scheduler, pipeline_id);
  attach_schedules_from_jobs(jobs, build_entities_maps(reading.entities), reading.model, reading.groups);
}

std::string export_template_text(const ExportSources& sources, const std::string& pipeline_id) {
  PipelineReading reading = read_pipeline(sources.hub, pipeline_id);
  const auto [source_type, target_type] = infer_pipeline_schema_types_from_agents(sources.hub, pipeline_id);
  log_info("Using agents.json to set pipeline types: sourceType=" + source_type + ", targetType=" + target_type);
  reading.model.set_kinds(source_type, target_type);
  attach_pipeline_jobs(reading, sources.scheduler, pipeline_id);
  const int enriched =
      enrich_null_column_types_from_discovery(reading.model, reading.entities, sources.hub, pipeline_id);
  if (enriched) log_info("Enriched null column types for " + std::to_string(enriched) + " table(s) via live discovery");
  const Json document = build_yaml_structure(reading.model, reading.groups.name_to_meta);
  return build_export_header(sources.hub, pipeline_id, sources.header_url) + yaml_dump(document);
}

bool run_template_export(const ExportSources& sources, const std::string& pipeline_id,
                         const std::optional<std::string>& output_path) {
  const std::string path = output_path ? *output_path : "./backup_" + pipeline_id + ".yaml";
  log_info("Starting export for pipeline " + pipeline_id + " -> " + path);
  try {
    const std::string text = export_template_text(sources, pipeline_id);
    const fs::path parent = fs::path(path).parent_path();
    if (!parent.empty() && !fs::exists(parent)) fs::create_directories(parent);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw Error("cannot open " + path + " for writing");
    out << text;
    out.close();
    if (!out) throw Error("cannot write " + path);
  } catch (const std::exception& e) {
    log_failure("Export failed for pipeline " + pipeline_id + ": " + e.what());
    return false;
  }
  log_success("Export completed for pipeline " + pipeline_id + ". Output: " + path);
  return true;
}

}  // namespace qv::package
