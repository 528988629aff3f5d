// The package of every pipeline of a hub: one document per pipeline that is
// not in maintenance mode, the agents of all of them, the SMTP settings, the
// function sources and the list of pipelines left out. One pipeline that
// cannot be exported costs only its own document. Thread-safe (stateless).
#pragma once
#include <string>

#include "package/pipeline_yaml.h"
#include "package/zip_writer.h"

namespace qv::package {

struct AllPipelinesOptions {
  bool skip_schedules = false;
  bool include_secrets = false;
};

// Writes the package's entries into `sink`; a failed pipeline list throws.
void write_all_pipelines(ArchiveSink& sink, const ExportSources& sources, const AllPipelinesOptions& options);

// The package as archive bytes.
std::string export_all_pipelines_yaml(const ExportSources& sources, const AllPipelinesOptions& options = {});

// "pipeline_backups_{timestamp}.zip".
std::string all_pipelines_download_name(const std::string& timestamp);

}  // namespace qv::package
