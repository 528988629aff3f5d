// User-defined functions of a pipeline's entities: which functions the
// entities refer to (with the target agent each writes to) and their source
// files in an export archive, under "{prefix}udf-{agent}/{function}{ext}".
// Failures of one function are logged and passed over. Thread-safe (stateless).
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "hub/hub_session.h"
#include "package/zip_writer.h"

namespace qv::package {

struct FunctionReference {
  std::string name;
  Json type;                            // as the entity names it (may be null)
  std::optional<std::string> agent_id;  // the target agent; none when unknown
};

// The references of a list of entities, first naming of each function wins
// (and so decides its folder): a target entityType's mappingFunctionInfo
// when it is a map (nothing when it has no name), else its udf list.
std::vector<FunctionReference> discover_udfs_from_entities(const Json& entities);

// The archive path of a function source.
std::string function_source_path(const std::string& prefix, const FunctionReference& reference,
                                 const std::string& type);

// Reads each function's code from the hub and adds its file; the number of
// files written.
int write_udf_sources_to_zip(ArchiveSink& zip, const HubSession& hub, const std::string& pipeline_id,
                             const std::vector<FunctionReference>& references, const std::string& prefix = "",
                             bool log_success = true);

}  // namespace qv::package
