// Shared pieces of the engine's integration tests: one sandbox hub for the
// test program, a clean hub state per test, an engine run with its log and
// printed lines captured, the entity creation requests read back from the
// hub's journal, and a JSON comparison that reports the first difference.
#pragma once
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "engine/run_settings.h"
#include "support/sandbox_process.h"

namespace qv::test {

// The engine fixtures folder of the source tree.
inline std::string fixtures_dir() { return std::string(QV_TEST_DATA) + "/engine/fixtures"; }

// The sandbox hub shared by every engine test (started on first use; the
// installed hub client points at it; HOME and LOG_DIR point at a scratch
// folder so that run markers and log files stay out of the user's home).
SandboxProcess& engine_sandbox();
// Reloads the seed, logs in and clears the journal; returns the token.
std::string fresh_hub_state();
std::string scratch_dir();

struct RunOutcome {
  qv::Json result;                    // the entry's result (null when none)
  std::optional<std::string> error;   // the error it raised
  std::vector<std::string> records;   // log messages (debug and above)
  std::vector<std::string> printed;   // printed lines
  bool complete_marker = false;       // complete.lck written by this run
  bool failure_marker = false;        // failure.lck written by this run
  std::shared_ptr<qv::RunProgress> progress;  // the run's counters
  bool logged(const std::string& needle) const;
  bool printed_text(const std::string& needle) const;
};

struct EngineRunArgs {
  std::string pipeline;
  std::string source_schema;
  std::string target_schema;
  std::string source_type = "SQL";
  std::string target_type = "SQL";
  std::optional<std::string> yaml_file;
  std::string token;
  bool skip_errors = true;
  int chunk_size = 50;
  bool create_tables = false;
  bool enable_scheduling = true;
  // Hub reads in flight at once; 1 keeps the whole conversation in the order
  // the fixtures list it.
  int hub_concurrency = 1;
  // The scheduler: the sandbox's own address (true) or the hub's + "/horlo".
  bool scheduler_direct = true;
  // A short readiness wait, so that a scheduler that is down costs little.
  qv::SchedulerWait scheduler_wait{3, std::chrono::milliseconds(20)};
};

// Runs create_all_entities_main with the table-creation switch as asked.
RunOutcome run_engine(const EngineRunArgs& run_args);
// The settings run_engine uses (for runs of several schema pairs that share
// one settings value, as a web run does).
qv::EngineSettings engine_settings(const EngineRunArgs& run_args);
// Runs one schema pair with the given settings.
RunOutcome run_engine_with(const qv::EngineSettings& settings, const EngineRunArgs& run_args);

// The requests the hub received, optionally only those of one method whose
// path ends with `path_suffix`.
qv::Json journal_requests(const std::string& method = "", const std::string& path_suffix = "");
// The entity lists of every PUT /pipelines/{id}/config/entities, in order.
std::vector<qv::Json> entity_chunks(const std::string& pipeline_id);

// Compares `actual` against `expected`: objects need every expected member
// ("$absent" means the member must be missing; "$keys" lists the exact member
// order), arrays need the same length and matching elements, scalars must be
// equal; "$any" matches any value. Returns the first difference, or nullopt.
std::optional<std::string> json_subset_diff(const qv::Json& expected, const qv::Json& actual,
                                            const std::string& path = "$");

// Replaces "$group:NAME" by the id of the pipeline's group NAME and
// "$entity:NAME" by the id of its entity NAME, wherever they occur in the
// strings of `value`.
qv::Json with_hub_ids(const qv::Json& value, const std::string& pipeline_id, const std::string& token);

}  // namespace qv::test
