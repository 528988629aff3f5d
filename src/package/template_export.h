// The template export: one pipeline's entities, groups and scheduler jobs
// read back into a tables-list document behind a provenance header. The
// steps shared by the command line and the pipeline YAML export are here;
// the command's own flow (agent kinds from the catalog, the output file) too.
// Thread-safe (each call works on its own values).
#pragma once
#include <optional>
#include <string>

#include "core/json.h"
#include "hub/hub_session.h"
#include "hub/scheduler_session.h"
#include "package/entity_reading.h"
#include "package/template_model.h"

namespace qv::package {

// Where an export reads from: the hub (client and token), the scheduler
// beside it (with the token it accepts) and the hub URL named in the header.
struct ExportSources {
  HubSession hub;
  SchedulerSession scheduler;
  std::optional<std::string> header_url;  // absent: the hub client's base URL
};

// The sources of a hub session: the scheduler under the hub's "/horlo" with
// `scheduler_token` when given and non-empty, else the hub token.
ExportSources export_sources(const HubSession& hub, const std::optional<std::string>& scheduler_token = std::nullopt);

// Entities (their essentials, entity_reading.h), groups and the working
// model of a pipeline (first steps of both writers). A failed entity read
// throws.
struct PipelineReading {
  Json entities = Json::array();
  GroupMaps groups;
  TemplateModel model;
};
PipelineReading read_pipeline(const HubSession& hub, const std::string& pipeline_id);

// The jobs of the pipeline onto the model.
void attach_pipeline_jobs(PipelineReading& reading, const SchedulerSession& scheduler,
                          const std::string& pipeline_id);

// The command line's whole export: header and YAML text of the pipeline.
std::string export_template_text(const ExportSources& sources, const std::string& pipeline_id);

// Runs the command: writes the export to `output_path` (default
// "./backup_{pipeline_id}.yaml", folders created), logs the success or
// failure line. Returns false when the export failed.
bool run_template_export(const ExportSources& sources, const std::string& pipeline_id,
                         const std::optional<std::string>& output_path);

}  // namespace qv::package
