// Small pure pieces of the HTTP API's answers, kept apart from the server so
// they can be checked on their own.
#pragma once
#include <optional>
#include <string>

#include "app/session_state.h"
#include "core/json.h"

namespace qv {

// PipelineAgentsResponse from a pipeline config answer: the first SOURCE and
// first TARGET agent's agentType and agentTag (nulls when missing), every
// agent ("agents", see agent_listing.h) and the "certificateTypes" offered. Throws
// qv::Error("Unexpected response from Vantor") when `config` is not a map.
Json pipeline_agents_answer(const Json& config);

// The extension sent as Certificate-Ext: the file name's extension without
// its dot, lower-cased; "crt" when there is none.
std::string certificate_extension(const std::string& filename);

// RunSnapshot (run_view_json: "id", "status", "logCount", "error", "logs",
// "logStart", "progress", "startedAt", "elapsedSeconds", "stopRequested"), or
// {"run": null} when there is no run. "progress" holds the run's counters:
// {"tablesFound", "tablesProcessed", "chunksSent", "entitiesCreated", "failed", ...}.
Json run_snapshot_answer(const std::optional<RunView>& view);

}  // namespace qv
