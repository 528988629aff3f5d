// The pipeline YAML document of the export packages: the template export of
// one pipeline with export metadata first and, when asked, the hub's SMTP
// notification settings last. Pipelines in maintenance mode are refused.
// Thread-safe (stateless).
#pragma once
#include <optional>
#include <string>

#include "core/errors.h"
#include "core/json.h"
#include "hub/hub_session.h"
#include "package/template_export.h"

namespace qv::package {

// A pipeline in maintenance mode was asked for (routes answer 409).
struct PipelineInMaintenanceError : Error {
  using Error::Error;
};

struct PipelineYamlOptions {
  bool skip_schedules = false;
  bool include_secrets = false;
  bool include_global_config = true;
};

// True when GET /pipelines/{id} answers a map whose isInMaintenanceMode is
// true; false when absent or when the request fails (logged as a warning).
bool get_pipeline_maintenance_state(const HubSession& hub, const std::string& pipeline_id);

// The hub's SMTP settings (GET /global-config/smtp, secrets only when asked),
// the password masked unless secrets are included; nullopt when the request
// fails (warning) or the answer is not a map.
std::optional<Json> fetch_global_notification_config(const HubSession& hub, bool include_secrets);

// The pipeline's document as a map (without header); throws
// PipelineInMaintenanceError, or the entity read's error.
Json pipeline_document(const ExportSources& sources, const std::string& pipeline_id,
                       const PipelineYamlOptions& options);

// Header and YAML text of the pipeline's document.
std::string export_pipeline_yaml(const ExportSources& sources, const std::string& pipeline_id,
                                 const PipelineYamlOptions& options = {});

}  // namespace qv::package
