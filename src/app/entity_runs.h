// Entity-creation runs started from the interface: the engine called as a
// library for one schema pair (run_create_entities) with its output captured
// for the run's log, and the run task that walks every schema pair of an
// uploaded configuration on a worker thread.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/api_requests.h"
#include "core/json.h"

namespace qv {

struct EngineResult {
  bool success = false;
  std::vector<std::string> logs;     // printed lines captured during the call
  Json result = nullptr;             // the engine's own result map, on success
  std::optional<std::string> error;  // only when not successful
};

using LogCallback = std::function<void(const std::string& line)>;

// Sets the process-wide scheduling switch and ENABLE_SCHEDULING.
void set_scheduling_enabled(bool enabled);

EngineResult run_create_entities(const std::string& token, const std::string& base_url,
                                 const std::string& pipeline_id, const std::string& source_schema,
                                 const std::string& target_schema, const std::string& source_type,
                                 const std::string& target_type, const std::string& yaml_file,
                                 bool skip_errors, int chunk_size, bool enable_scheduling, bool create_tables,
                                 std::optional<bool> use_ssl, std::optional<bool> skip_verify,
                                 const LogCallback& log_callback,
                                 const std::optional<std::string>& horlo_token);

// Turns an engine result map into (success, error) by the run rules.
std::pair<bool, std::optional<std::string>> judge_engine_result(const Json& result);

// The run task for run `run_id` (registered with start_run); finalises it.
// Runs on the calling thread.
void run_entity_creation_task(const std::string& run_id, const RunRequest& request);

// Registers a run and starts its task on a worker thread. Throws
// qv::Error("A run is already in progress").
std::string start_entity_creation_run(const RunRequest& request);

}  // namespace qv
