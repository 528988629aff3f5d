// The duplication routes: the duplicate request read and checked, the
// duplication run on a worker thread while the request waits for it, and the
// cancel request, which only sets the session's cancel flag. The duplication
// looks at the flag between its steps and, during an entity run, between
// tables. The session's duplication flags (taken under its lock) let one
// duplication run at a time. Thread-safe.
#pragma once
#include <string>

#include "core/json.h"
#include "package/duplication.h"

namespace qv {

// The answer a route sends: status and JSON body.
struct DuplicateRouteAnswer {
  int status = 200;
  Json body;
};

// The duplicate request from a JSON body (each field under either name);
// fields of the wrong type raise ValidationFailed (422).
package::DuplicatePipelineRequest parse_duplicate_request(const Json& body);

// The first refusal of a request ("sourceAgentTag is required", ...), or none.
std::optional<std::string> duplicate_request_refusal(const package::DuplicatePipelineRequest& request);

// POST /api/duplicate/pipeline/{pipeline_id}: 401 without a hub login, 400
// for a refused request or a cancellation, 409 while another runs, 500 for a
// failed stage, else the duplicate answer.
DuplicateRouteAnswer answer_duplicate_request(const std::string& pipeline_id, const Json& body);

// POST /api/duplicate/cancel: 401 without a hub login, else {success, message}.
DuplicateRouteAnswer answer_duplicate_cancel();

}  // namespace qv
