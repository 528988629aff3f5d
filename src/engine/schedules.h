// Schedules of a tables-list document turned into scheduler jobs: entity
// schedules (a table entry's `schedules`), group schedules (a section's
// `group_schedules`) and pipeline schedules (a section's `schedules`).
// Nothing here raises: every problem is logged and the run goes on. The
// scheduler's readiness is asked once per run (SchedulerAccess::availability)
// and, once found down, every later level of the run is skipped at once.
// One ScheduleRun belongs to one thread.
#pragma once
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json.h"
#include "engine/run_plan.h"
#include "engine/run_settings.h"
#include "hub/horlo_client.h"
#include "hub/hub_session.h"

namespace qv {

// What the schedule functions of one driver call share.
class ScheduleRun {
 public:
  ScheduleRun(HubSession hub, std::string pipeline_id, std::string token, SchedulerAccess access, bool enabled,
              std::shared_ptr<RunProgress> progress);

  const std::string& pipeline_id() const { return pipeline_id_; }
  bool enabled() const { return enabled_; }
  // The client, built on first use (scheduler token, else the hub token).
  const HorloClient& client();
  // Waits for the scheduler the first time the run asks; later asks answer
  // what the run found, without waiting again.
  bool scheduler_ready();
  void count_created() const { count(progress_, &RunProgress::schedules_created); }

  // Plan mode: jobs are recorded in `plan` instead of being created.
  void plan_into(RunPlan* plan) { plan_ = plan; }
  // Jobs named like a job the pipeline already has are not created again
  // (applying only what changed; plans report them as existing).
  void skip_existing_jobs() { skip_existing_ = true; }
  // True when `job` must not be sent: recorded in the plan, or already there.
  bool intercept(const std::string& level, const std::string& target, const Json& job);

 private:
  bool job_exists(const Json& job);

  RunPlan* plan_ = nullptr;
  bool skip_existing_ = false;
  std::optional<std::set<std::string>> existing_names_;
  HubSession hub_;
  std::string pipeline_id_;
  std::string token_;
  SchedulerAccess access_;
  bool enabled_;
  std::shared_ptr<RunProgress> progress_;
  std::optional<HorloClient> client_;
};

// The jobs of one entity from its list of schedule objects.
void create_entity_schedules(ScheduleRun& run, const std::string& entity_id, const std::string& entity_name,
                             const Json& schedules);
// Group jobs: a list of schedule objects that name their groups, or a map
// from group id to one schedule object (holding task_type) or a list of them.
void create_group_schedules(ScheduleRun& run, const Json& group_schedules);
// Pipeline jobs from a section's `schedules` list.
void create_pipeline_schedules(ScheduleRun& run, const Json& schedules);

// The group ids that group references stand for: names of this run's groups
// (group_map: name -> id or "_default"), their ids, or "*" for all of them;
// unknown references are logged and left out; duplicates removed.
std::vector<std::string> resolve_group_references(const Json& references, const Json& group_map);

// A section's `group_schedules` (map or list form) as schedule objects whose
// group_ids hold resolved group ids; objects left without groups are dropped.
Json prepare_group_schedules(const Json& group_schedules, const Json& group_map);

}  // namespace qv
