/*
 * Runs hub reads ahead of the driver: ReadAhead asks a planner for the reads of upcoming table
 * indexes, queues them as slots, and lets worker threads make them, so take() often finds a result
 * already made. One mutex guards the slots, queue, running count and limit, and one condition
 * variable wakes workers, waiting takers and throttle pauses. A throttled answer (429 or 503)
 * halves the in-flight limit, down to 1, and is retried once after the hub's Retry-After. The
 * driver calls advance() as it moves through tables and forget_target() when it changes a target
 * table, so reads made before that change are repeated.
 */
#include "engine/read_ahead.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "core/errors.h"
#include "core/limits.h"
#include "core/text.h"
#include "hub/discovery_api.h"
#include "hub/target_tables_api.h"
#include "log/log.h"

namespace qv {
namespace {

// The two column reads differ only in the agent id; only the target-table read passes
// absence_expected.
Json ask_hub(const HubReadTarget& t, const HubRead& read) {
  switch (read.kind) {
    case HubReadKind::SourceColumns:
      return get_table_columns(t.hub, t.pipeline_id, t.source_agent_id, read.schema, read.table);
    case HubReadKind::TargetColumns:
      return get_table_columns(t.hub, t.pipeline_id, t.target_agent_id, read.schema, read.table);
    case HubReadKind::TargetTable:
      return get_target_table(t.hub, t.pipeline_id, read.schema, read.table, t.absence_expected);
  }
  throw Error("Unknown hub read");
}

std::string read_description(const HubRead& read) {
  const char* what = read.kind == HubReadKind::TargetTable ? "existence check" : "column discovery";
  return fmt::format("{} of {}.{}", what, read.schema, read.table);
}

bool throttled(const VantorRequestError& e) { return e.status == 429 || e.status == 503; }

}  // namespace

// Reads Retry-After as seconds. Empty or partly numeric text and NaN (seconds != seconds) give the
// default, and other values are clamped to 0..max. Example: "2.5" gives 2.5, "-3" gives 0, and
// "soon" gives the default.
double retry_after_seconds(const std::string& header) {
  const std::string text = trim(header);
  if (text.empty()) return limits::kRetryAfterDefaultSeconds;
  char* end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || seconds != seconds) return limits::kRetryAfterDefaultSeconds;
  return std::clamp(seconds, 0.0, limits::kRetryAfterMaxSeconds);
}

// Only 429 and 503 are retried, and only once, so an error from the retry propagates. When lowered
// is set, it lowers the limit and reports the new one; without it the log says 1. A pause that
// returns false rethrows the original error.
Json read_from_hub(const HubReadTarget& target, const HubRead& read, const ThrottleHandling& throttle) {
  try {
    return ask_hub(target, read);
  } catch (const VantorRequestError& e) {
    if (!throttled(e)) throw;
    const double wait = retry_after_seconds(e.retry_after);
    const int allowed = throttle.lowered ? throttle.lowered() : 1;
    log_warning(fmt::format(
        "The hub answered {} to the {}: at most {} hub read(s) in flight for the rest of the run; asking again in "
        "{:g} s",
        e.status, read_description(read), allowed, wait));
    if (throttle.pause && !throttle.pause(wait)) throw;
    return ask_hub(target, read);
  }
}

// One scheduled read and, once made, its outcome and the log it made.
struct ReadAhead::Slot {
  enum class State { Queued, Running, Done };
  HubRead read;
  State state = State::Queued;
  bool abandoned = false;  // no longer wanted; a queued one is never sent
  bool stale = false;      // read before the hub changed the table it is about
  Json value;
  std::exception_ptr error;
  DeferredLog log;
};

// window_ counts table indexes planned ahead: concurrency × kReadAheadTablesPerRead. limit_ starts
// at concurrency. Both are at least 1.
ReadAhead::ReadAhead(HubReadTarget target, std::size_t table_count, HubReadPlanner planner, int concurrency)
    : target_(std::move(target)),
      table_count_(table_count),
      planner_(std::move(planner)),
      window_(static_cast<std::size_t>(std::max(1, concurrency)) * limits::kReadAheadTablesPerRead),
      limit_(std::max(1, concurrency)) {
  if (concurrency <= 1) return;  // one at a time: every read is made when asked
  try {
    for (int i = 0; i < concurrency; ++i) workers_.emplace_back([this] { work(); });
  } catch (const std::system_error& e) {
    // The system refused another thread: read with the ones that started (with
    // none, every read is made when the driver asks for it).
    log_warning(fmt::format("Could only start {} of {} hub readers ({}); reading with {}", workers_.size(),
                            concurrency, e.what(), workers_.size()));
  }
}

// Setting stopping_ and clearing the queue under the lock lets every waiting worker, and any
// throttle pause, return. join then waits for reads already running.
ReadAhead::~ReadAhead() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    queue_.clear();
  }
  cv_.notify_all();
  for (auto& w : workers_) w.join();
}

int ReadAhead::in_flight_limit() const {
  std::lock_guard lock(mu_);
  return limit_;
}

// Integer halving, never below 1: 8, 4, 2, 1, 1. Running reads go on; workers start no new ones
// until running_ falls below the new limit.
void ReadAhead::lower_limit() {
  std::lock_guard lock(mu_);
  limit_ = std::max(1, limit_ / 2);
}

// Without workers nothing is planned, and take() reads on the spot. Slots for earlier indexes are
// marked abandoned and dropped, so workers skip their queued reads. Planning then reaches up to
// index + window_, capped at table_count_. Each index is planned once, since planned_until_ only
// grows: with window 8, advance(3) plans indexes up to 10.
void ReadAhead::advance(std::size_t index) {
  if (workers_.empty()) return;
  {
    std::lock_guard lock(mu_);
    for (auto it = slots_.begin(); it != slots_.end() && it->first < index;) {
      it->second->abandoned = true;
      it = slots_.erase(it);
    }
    planned_until_ = std::max(planned_until_, index);
    const std::size_t until = std::min(table_count_, index + window_);
    for (; planned_until_ < until; ++planned_until_) {
      for (HubRead& read : planner_(planned_until_)) {
        auto slot = std::make_shared<Slot>();
        slot->read = std::move(read);
        slots_.emplace(planned_until_, slot);
        queue_.push_back(std::move(slot));
      }
    }
  }
  cv_.notify_all();
}

// Takes a queued slot only while fewer than limit_ reads run, and makes the read unlocked. Its log
// goes into the slot's DeferredLog so that take() can replay it in the driver's order.
void ReadAhead::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return stopping_ || (!queue_.empty() && running_ < limit_); });
    // Stopping wins over any remaining work.
    if (stopping_) return;
    std::shared_ptr<Slot> slot = std::move(queue_.front());
    queue_.pop_front();
    if (slot->abandoned) continue;
    slot->state = Slot::State::Running;
    ++running_;
    lock.unlock();
    Json value;
    std::exception_ptr error;
    {
      DeferLogging defer(slot->log);
      try {
        value = read_now(slot->read);
      } catch (...) {
        error = std::current_exception();
      }
    }
    lock.lock();
    slot->value = std::move(value);
    slot->error = error;
    slot->state = Slot::State::Done;
    --running_;
    cv_.notify_all();
  }
}

// The pause waits on cv_, so the destructor's notify cuts it short. It returns false when
// stopping, which makes read_from_hub give up.
Json ReadAhead::read_now(const HubRead& read) {
  ThrottleHandling throttle;
  throttle.lowered = [this] {
    lower_limit();
    return in_flight_limit();
  };
  throttle.pause = [this](double seconds) {
    std::unique_lock lock(mu_);
    return !cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return stopping_; });
  };
  return read_from_hub(target_, read, throttle);
}

// Finds the planned slot of the same kind, schema and table at this index. A running or done slot
// is waited on and its result used, after replaying its log, unless it is stale. A queued or stale
// slot is abandoned and the read made here instead. This read counts against limit_ like a
// worker's, and Release gives the place back even when read_now throws.
Json ReadAhead::take(std::size_t index, const HubRead& read) {
  std::unique_lock lock(mu_);
  auto [first, last] = slots_.equal_range(index);
  auto it = std::find_if(first, last, [&read](const auto& entry) {
    const HubRead& planned = entry.second->read;
    return planned.kind == read.kind && planned.schema == read.schema && planned.table == read.table;
  });
  if (it != last) {
    std::shared_ptr<Slot> slot = it->second;
    slots_.erase(it);
    if (slot->state != Slot::State::Queued) {
      cv_.wait(lock, [&] { return slot->state == Slot::State::Done; });
      if (!slot->stale) {
        lock.unlock();
        slot->log.replay();
        if (slot->error) std::rethrow_exception(slot->error);
        return std::move(slot->value);
      }
    }
    slot->abandoned = true;
  }
  // Read now, as one of the reads in flight.
  cv_.wait(lock, [this] { return running_ < limit_; });
  ++running_;
  lock.unlock();
  struct Release {
    ReadAhead* self;
    ~Release() {
      {
        std::lock_guard lock(self->mu_);
        --self->running_;
      }
      self->cv_.notify_all();
    }
  } release{this};
  return read_now(read);
}

// The match ignores case. Source column reads are left alone, as are queued slots, which have not
// read yet and so will see the change.
void ReadAhead::forget_target(const std::string& schema, const std::string& table) {
  std::lock_guard lock(mu_);
  const std::string s = to_lower(schema), t = to_lower(table);
  for (auto& [key, slot] : slots_) {
    if (slot->read.kind == HubReadKind::SourceColumns || slot->state == Slot::State::Queued) continue;
    if (to_lower(slot->read.schema) == s && to_lower(slot->read.table) == t) slot->stale = true;
  }
}

}  // namespace qv
