// What one entity-creation call is given besides its document: the hub
// session it talks through, the scheduler token, the switches a run decides
// (table creation, scheduling), the function-source folder, and the progress
// counters it keeps up to date. Settings are plain values passed down, so a
// run is never moved by a login, an upload or another run that starts while
// it works. RunProgress is safe to read from other threads while a run
// writes it.
#pragma once
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/errors.h"
#include "core/json.h"
#include "core/workspace_path.h"
#include "engine/run_plan.h"
#include "hub/hub_session.h"

namespace qv {

// Counters of a run, updated by the engine as it goes. Several schema pairs
// of one run add to the same counters.
struct RunProgress {
  std::atomic<int> tables_found{0};      // source tables discovered
  std::atomic<int> tables_processed{0};  // of those, looked at by the first pass
  std::atomic<int> chunks_sent{0};       // entity chunk requests sent to the hub
  std::atomic<int> entities_created{0};  // entities the hub accepted
  std::atomic<int> failed{0};            // tables and entities that failed
  std::atomic<int> groups_created{0};    // entity groups the hub created for the run
  std::atomic<int> schedules_created{0}; // scheduler jobs created

  // {"tablesFound", "tablesProcessed", "chunksSent", "entitiesCreated", "failed",
  //  "groupsCreated", "schedulesCreated"}
  Json to_json() const;
};

// The operator's request to stop a run, shared by the run and whoever may
// stop it. The engine looks at it between tables, before each chunk and
// between its steps, so that nothing is left half-sent. Thread-safe.
struct StopSignal {
  std::atomic<bool> requested{false};
};

// Raised at the first stop point after a stop was requested.
struct RunStopped : Error {
  RunStopped() : Error("Stopped by the operator") {}
};

// Throws RunStopped when a stop was requested.
inline void stop_point(const std::shared_ptr<StopSignal>& stop) {
  if (stop && stop->requested.load(std::memory_order_relaxed)) throw RunStopped();
}

// How long a run waits for the scheduler to answer before it gives up on it.
struct SchedulerWait {
  int attempts = 30;
  std::chrono::milliseconds interval{2000};
};

// What a run has learnt about the scheduler: asked once, then known for the
// rest of the run (every schema pair of it). Thread-safe.
class SchedulerAvailability {
 public:
  enum class State { Unknown, Available, Unavailable };
  State state() const { return state_.load(); }
  void set(State s) { state_.store(s); }

 private:
  std::atomic<State> state_{State::Unknown};
};

// Where and how a run reaches the scheduler. `url` is the scheduler's own
// address (HORLO_URL); empty means through the hub's address + "/horlo".
// Copies share `availability`, so one settings value passed down a run gives
// the whole run one readiness wait.
struct SchedulerAccess {
  std::string url = scheduler_url_at_start();
  SchedulerWait wait;
  std::shared_ptr<SchedulerAvailability> availability = std::make_shared<SchedulerAvailability>();

  // HORLO_URL as the process found it at start-up ("http://horlo:1717" when unset).
  static std::string scheduler_url_at_start();
};

// MAX_LOGICAL_PARTITIONS as the process found it at start-up (10 when unset
// or not a whole number).
int max_logical_partitions_at_start();

// HUB_CONCURRENCY as the process found it at start-up: its value, or the
// default (kHubConcurrencyDefault) when unset or not valid;
// engine_settings_from_environment refuses a value that is not valid.
int hub_concurrency_at_start();
// Throws qv::Error as parse_hub_concurrency when HUB_CONCURRENCY was set at
// start-up to a value that is not valid (programs refuse to start with it).
void check_hub_concurrency_at_start();

// Reads a hub concurrency ("--hub-concurrency", HUB_CONCURRENCY, a run
// option): a whole number from kHubConcurrencyMin to kHubConcurrencyMax.
// Throws qv::Error "<source> must be a whole number from 1 to 64, not '<text>'".
int parse_hub_concurrency(const std::string& text, const std::string& source);

struct EngineSettings {
  HubSession hub;                              // client (URL, TLS) and hub token
  std::optional<std::string> scheduler_token;  // absent: the hub token is used
  bool create_tables = true;                   // create missing target tables
  bool enable_scheduling = true;               // create the document's schedules
  std::string udf_path;                        // function sources; empty: the document's folder
  // Searched for function sources after udf_path; taken when the settings
  // are made (QUORVIA_AUTOMATOR_WORKDIR, else the platform's data folder).
  std::string workspace_root = automator_workspace_root_path();
  std::shared_ptr<RunProgress> progress;       // may be null
  std::shared_ptr<StopSignal> stop;            // may be null: the run cannot be stopped
  SchedulerAccess scheduler;                   // the scheduler's address, readiness wait and state
  int max_logical_partitions = max_logical_partitions_at_start();  // default per partitioned table
  // Hub reads (column discovery, table existence) allowed in flight at once
  // while tables are processed; 1 reads one at a time when needed.
  int hub_concurrency = hub_concurrency_at_start();
  // Plan mode: set, the run gathers what it would change here and sends
  // nothing that changes the hub.
  std::shared_ptr<RunPlan> plan;
  // Set, the run sends only these entities (by name), with their partitions,
  // memberships and schedules: applying what a plan found new or changed.
  EntitySelection send_only;
};

// Settings of a command, from the environment as it was at start-up
// (CREATE_TABLE_IF_NOT_EXISTS, ENABLE_SCHEDULING, UDF_PATH, HORLO_URL,
// MAX_LOGICAL_PARTITIONS, HUB_CONCURRENCY: a value out of its range throws
// qv::Error) and the installed
// hub client (VANTOR_URL, SSL_ENABLED, SSL_SKIP_VERIFY).
EngineSettings engine_settings_from_environment(const std::string& token,
                                                const std::optional<std::string>& scheduler_token);

// Adds to a counter when there are counters.
inline void count(const std::shared_ptr<RunProgress>& progress, std::atomic<int> RunProgress::*member, int n = 1) {
  if (progress) ((*progress).*member).fetch_add(n, std::memory_order_relaxed);
}

}  // namespace qv
