// Names inside archives and download names: the pipeline name made safe for
// a file name, one safe path component (agent folders, function files), the
// file extension of a function's language and the download names of every
// export. Thread-safe.
#pragma once
#include <string>
#include <string_view>

namespace qv::package {

// Letters and digits of any script, blanks, "-" and "_" are kept; trailing
// blanks are removed; an empty result gives `pipeline_id`.
std::string safe_pipeline_name(std::string_view name, const std::string& pipeline_id);
// Letters and digits of any script, "_" and "-" are kept (blanks dropped);
// an empty result gives `fallback`.
std::string safe_path_component(std::string_view name, const std::string& fallback);

// ".java" for Java (and any unknown or missing type), ".kt" for Kotlin,
// ".py" for Python, ".js" for JavaScript, ".rb" for Ruby; any case.
std::string mapping_function_extension(std::string_view type);

// "backup_{safe_name}_{pipeline_id}_{timestamp}.yaml" (or .zip).
std::string pipeline_backup_name(const std::string& safe_name, const std::string& pipeline_id,
                                 const std::string& timestamp, const std::string& extension);

}  // namespace qv::package
