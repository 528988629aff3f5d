// The process-wide folder searched first for user-defined function sources
// (UDF_PATH at start; callers replace it at run time, e.g. with the folder of
// an uploaded document).
#pragma once
#include <string>

namespace qv {

std::string udf_path();
void set_udf_path(const std::string& folder);

}  // namespace qv
