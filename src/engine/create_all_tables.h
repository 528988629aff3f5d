// The create_all_tables command's flow: creates the missing target tables of
// one schema pair (with the groups the document names) without creating
// entities. Single-threaded.
#pragma once
#include <optional>
#include <string>

#include "engine/run_settings.h"

namespace qv {

// Returns true when the flow completed (success line, completion marker).
// A failure is logged as "Error: ..." with the failure marker; it is raised
// again unless `skip_errors`, in which case false is returned.
bool create_all_tables_main(const EngineSettings& settings, const std::string& pipeline_id,
                            const std::string& source_schema, const std::string& target_schema,
                            const std::string& source_type, const std::string& target_type,
                            const std::optional<std::string>& yaml_file, bool skip_errors);

}  // namespace qv
