// The bootstrapper's configuration file (FILE_CONF_PATH): the pipeline's
// name and its agents with their credentials, specific configuration and
// directly configured entities. JSON or YAML, chosen by the file name.
// Thread-safe (stateless).
#pragma once
#include <string>

#include "core/json.h"

namespace qv {

// Reads the file: a name ending ".yaml"/".yml" (any case) as YAML, ".json"
// as JSON, any other as JSON and then, failing that, as YAML; logs which.
// The result is a map. Throws qv::Error naming the problem.
Json load_bootstrap_config(const std::string& path);

}  // namespace qv
