// Hub calls on user-defined mapping functions (compiling, reading the
// source) and the hub's version, which decides their signature. Answers as
// the hub sent them; failures propagate as VantorRequestError. Thread-safe
// (stateless).
#pragma once
#include <string>

#include "core/json.h"
#include "hub/hub_session.h"

namespace qv {

// POST /pipelines/{pipeline_id}/config/entities/mapping-functions/compile-mapping-function
//      {"code": Base64 of the UTF-8 source, "type": "Java"|"Kotlin", "udfName"}
Json compile_mapping_function(const HubSession& hub, const std::string& pipeline_id, const std::string& source,
                              const std::string& type, const std::string& udf_name);
// GET /pipelines/{pipeline_id}/config/entities/mapping-functions/{udf_name},
// the name put into the path as it is (exports and duplication).
Json get_mapping_function(const HubSession& hub, const std::string& pipeline_id, const std::string& udf_name);
// The same call with the name percent-encoded (assistant tools).
Json get_mapping_function_code(const HubSession& hub, const std::string& pipeline_id,
                               const std::string& udf_name);
// GET /version: a version text (possibly JSON-quoted) or a map.
Json get_vantor_version(const HubSession& hub);

}  // namespace qv
