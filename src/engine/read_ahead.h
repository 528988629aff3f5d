// Hub reads made ahead of time for the entity-creation driver. The driver
// still processes tables one after another in document order and logs as it
// goes; this only moves the moment a read-only hub call (column discovery of
// a source or target table, the target table's existence) is sent. Reads run
// on a small pool of threads, each taking its own pooled connection of the
// session's client, at most `concurrency` in flight and at most a window of
// kReadAheadTablesPerRead x concurrency tables ahead of the driver. A result
// (answer or failure) reaches the driver only when it asks for it, with the
// log lines the read made replayed at that moment, so the log reads as if the
// read had been made then. With a concurrency of 1 nothing is read ahead:
// every read is made when the driver asks, as before.
//
// A 429 or 503 answer halves the reads allowed in flight for the rest of the
// run, and the read is asked again once after the hub's Retry-After (at most
// kRetryAfterMaxSeconds), with a warning in the log. Destroying the object
// (at the end of the pass, or when a failure ends it) lets reads in flight
// finish and discards them; nothing here ever changes the hub.
//
// Thread-safety: the public members are for the driver's one thread; the
// pool's threads share only the state guarded inside.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/json.h"
#include "hub/hub_session.h"

namespace qv {

enum class HubReadKind {
  SourceColumns,  // column discovery of the source table
  TargetTable,    // the target table's existence (first check, its own casing)
  TargetColumns,  // column discovery of the target table
};

// One read a table will need.
struct HubRead {
  HubReadKind kind;
  std::string schema;
  std::string table;
};

// What a read needs to reach the hub.
struct HubReadTarget {
  HubSession hub;
  std::string pipeline_id;
  std::string source_agent_id;
  std::string target_agent_id;
  bool absence_expected = true;  // a 404 of the existence check is logged as information
};

// The reads item `index` (a table of the document, a chain, ...) will need,
// in the order they are asked for (none for an item that is skipped); the
// same read may be listed more than once. Must log nothing and change nothing.
using HubReadPlanner = std::function<std::vector<HubRead>(std::size_t index)>;

// What a read does when the hub throttles it: `lowered` is told (and returns
// the reads now allowed in flight), `pause` waits the given seconds and
// returns false when the wait was cut short (then there is no retry).
struct ThrottleHandling {
  std::function<int()> lowered;
  std::function<bool(double seconds)> pause;
};

// Reads one answer from the hub now; a 429 or 503 answer is logged as a
// warning and asked again once after its Retry-After. Throws what the hub
// call throws.
Json read_from_hub(const HubReadTarget& target, const HubRead& read, const ThrottleHandling& throttle);

// The wait a Retry-After header asks for, in seconds: a number of seconds
// (fractions allowed) bounded to [0, kRetryAfterMaxSeconds];
// kRetryAfterDefaultSeconds when absent or not a number (e.g. a date).
double retry_after_seconds(const std::string& header);

class ReadAhead {
 public:
  ReadAhead(HubReadTarget target, std::size_t table_count, HubReadPlanner planner, int concurrency);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The driver is at table `index`: answers of earlier tables that were not
  // used are dropped, and reads up to the window ahead are scheduled.
  void advance(std::size_t index);
  // The answer of `read` for item `index`: the first one of its kind read
  // ahead for that item when there is one still valid, else read now. Replays the read's log, then returns the
  // answer or throws its failure.
  Json take(std::size_t index, const HubRead& read);
  // The hub created `schema.table`: target-side answers about that table
  // (any letter case) read before now are no longer to be trusted.
  void forget_target(const std::string& schema, const std::string& table);

  // The reads allowed in flight now (halved by throttled answers).
  int in_flight_limit() const;

 private:
  struct Slot;

  void work();
  Json read_now(const HubRead& read);
  void lower_limit();

  HubReadTarget target_;
  std::size_t table_count_;
  HubReadPlanner planner_;
  std::size_t window_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<std::size_t, std::shared_ptr<Slot>> slots_;  // by index, in planned order
  std::deque<std::shared_ptr<Slot>> queue_;
  std::size_t planned_until_ = 0;  // tables before this one have their reads scheduled
  int limit_;
  int running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace qv
