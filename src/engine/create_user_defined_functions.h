// The create_user_defined_functions command's flow: compiles the
// user-defined functions named by the table entries of one schema section
// without creating entities. Progress is printed rather than logged.
// Single-threaded.
#pragma once
#include <optional>
#include <string>

#include "engine/run_settings.h"

namespace qv {

// Returns true when the flow completed (success line, completion marker).
// A failure is logged as "Error: ..." with the failure marker; it is raised
// again unless `skip_errors`, in which case false is returned. Function
// sources are looked up in the settings' folder (else the document's
// folder), then the workspace root.
bool create_user_defined_functions_main(const EngineSettings& settings, const std::string& pipeline_id,
                                        const std::string& source_schema, const std::string& target_schema,
                                        const std::string& source_type, const std::string& target_type,
                                        const std::optional<std::string>& yaml_file, bool skip_errors);

}  // namespace qv
