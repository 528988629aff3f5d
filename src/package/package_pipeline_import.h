// One pipeline document of a configuration package, imported: a new pipeline
// with its agents (configuration-only import), the agents' certificates and
// deferred credentials, the document copied to disk, entity creation and
// function compilation per schema pair, and the pipeline marked as
// configured when nothing failed. Failures add error lines and never stop
// the package import. Runs on the caller's thread.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "package/package_checks.h"
#include "package/package_import.h"

namespace qv::package {

struct PipelineDocumentContext {
  const PackageImportServices& services;
  const OpenedPackage& package;
  std::string session_folder;       // document copies ("" when none yet)
  std::string function_folder;      // where the package's function sources are ("" when none)
  std::map<std::string, Json> records;  // the agents configuration's pipeline records by pipelineId
};

// The agents configuration's `pipelines` records indexed by pipelineId as text.
std::map<std::string, Json> pipeline_records(const Json& agents_config);

// {"pipelineId", "pipelineName"} of the created pipeline, or nullopt when
// none was created. Error lines are appended to `errors`.
std::optional<Json> import_pipeline_document(PipelineDocumentContext& context, const ArchiveMember& document,
                                             std::vector<std::string>& errors);

}  // namespace qv::package
