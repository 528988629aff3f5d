// Downloads of one pipeline: the entities package (the pipeline's document,
// with the sources of the functions its entities use when there are any) and
// the full pipeline backup (document, agents, SMTP settings and function
// sources under "pipeline_{id}/"). Both refuse a pipeline in maintenance
// mode. Thread-safe (stateless).
#pragma once
#include <string>

#include "package/pipeline_yaml.h"

namespace qv::package {

// An export ready to be sent: its bytes, media type and download name.
struct ExportDownload {
  std::string bytes;
  std::string media_type;
  std::string file_name;
};

ExportDownload export_pipeline_entities_package(const ExportSources& sources, const std::string& pipeline_id,
                                                bool include_secrets);
ExportDownload export_pipeline_full_backup(const ExportSources& sources, const std::string& pipeline_id,
                                           bool include_secrets);

// The entities of a pipeline read again for their function references; a
// failure is logged (with `context`) and gives none.
Json entities_for_functions(const HubSession& hub, const std::string& pipeline_id);

}  // namespace qv::package
