// Bulk entity creation: entities for a chosen set of source tables of one
// schema, made by the engine inside the request. The engine's printed output
// is captured for this call alone, on the calling thread, so it never mixes
// with a run's log. Settings are taken from the session once, when the call
// starts. Thread-safe as far as the engine and the session are.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "app/bulk_requests.h"
#include "app/session_state.h"
#include "core/json.h"
#include "engine/run_settings.h"

namespace qv {

struct BulkCreateOutcome {
  bool success = false;
  std::vector<std::string> logs;    // the engine's printed lines; "ERROR: ..." last on failure
  Json result = Json::object();     // the engine's counts {"successful", "failed", "total"}
  std::optional<std::string> error;  // only when not successful
};

// The tables-list document that limits the engine to `tables` of
// `source_schema`: one schema section with `target` and a whitelist.
Json selection_document(const std::string& source_schema, const std::string& target_schema,
                        const std::vector<std::string>& tables);

// The discovered entries (names or maps) whose name is one of `requested`,
// compared without regard to case, in discovery order.
Json matching_tables(const Json& discovered, const std::vector<std::string>& requested);

// A list of texts as written in the engine's messages: ['a', 'b'].
std::string quoted_list_text(const std::vector<std::string>& items);

// Creates entities for `table_names` of `source_schema`. The pipeline's agents
// decide the kinds (a NoSQL target switches table creation off). Failures are
// reported in the outcome, never raised: the error text (with the hub's own
// message when it sent one) and the line "ERROR: " + that text last in logs.
BulkCreateOutcome run_create_entities_for_tables(EngineSettings settings, const std::string& pipeline_id,
                                                 const std::string& source_schema,
                                                 const std::string& target_schema,
                                                 const std::vector<std::string>& table_names,
                                                 std::string source_type, std::string target_type,
                                                 bool skip_errors, int chunk_size);

// The settings of one bulk creation: the session's hub and scheduler token,
// scheduling and table creation from the request, else the session's
// preferences.
EngineSettings bulk_engine_settings(const AutomatorState& session, const BulkCreateRequest& request);

// The whole route after the guard: kinds and table creation from the
// request, the creation, each returned line logged as "[bulk-create] ...".
// Answers ApiMessage {success, message, logs}.
Json bulk_create_answer(const AutomatorState& session, const BulkCreateRequest& request);

}  // namespace qv
