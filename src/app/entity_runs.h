// Entity-creation runs started from the interface: the engine called as a
// library for one schema pair (run_create_entities) with its output captured
// for the run's log, and the run task that walks every schema pair of an
// uploaded configuration on a worker thread. A run takes its hub session and
// settings when it starts and keeps them to its end.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/api_requests.h"
#include "app/session_state.h"
#include "core/json.h"
#include "engine/create_all_entities.h"

namespace qv {

struct EngineResult {
  bool success = false;
  std::vector<std::string> logs;     // printed lines captured during the call
  Json result = nullptr;             // the engine's own result map, on success
  std::optional<std::string> error;  // only when not successful
};

using LogCallback = std::function<void(const std::string& line)>;

// Logs "Scheduling feature set to True|False" (the switch itself travels in
// the run's settings).
void set_scheduling_enabled(bool enabled);

// One engine call for one schema pair. The pipeline's agents decide the kinds
// (NoSQL targets switch table creation off); log records of this thread and
// printed lines go to `log_callback`.
EngineResult run_create_entities(EngineSettings settings, const std::string& pipeline_id,
                                 const std::string& source_schema, const std::string& target_schema,
                                 const EngineDocument& document, bool skip_errors, int chunk_size,
                                 const LogCallback& log_callback);

// Turns an engine result map into (success, error) by the run rules.
std::pair<bool, std::optional<std::string>> judge_engine_result(const Json& result);

// The run task for run `run_id` (registered with start_run); finalises it.
// Runs on the calling thread. `progress` receives the run's counters; a stop
// requested through `stop` ends the run after the table in hand, logged and
// finalised as failed with "Stopped by the operator". Messages name the
// upload by its own name, never by its workspace path.
void run_entity_creation_task(const std::string& run_id, const RunRequest& request,
                              std::shared_ptr<RunProgress> progress = nullptr,
                              std::shared_ptr<StopSignal> stop = nullptr);

// A run the request may not start; answered with `status`.
struct RunRefused : Error {
  RunRefused(int status, const std::string& message) : Error(message), status(status) {}
  int status;
};

// Registers a run and starts its task on a worker thread. Throws
// RunRefused(400) when the upload's check found errors and the request does
// not ask to run anyway, and qv::Error("A run is already in progress").
std::string start_entity_creation_run(const RunRequest& request);

// `text` with the upload's stored path replaced by the name it is shown by,
// and its session folder by "[upload]".
std::string hide_upload_paths(const std::string& text, const UploadedFile& upload);

}  // namespace qv
