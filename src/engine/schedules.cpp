/*
 * Turns the document's schedule objects into scheduler jobs at entity, pipeline and group level
 * through a ScheduleRun. The ScheduleRun builds one scheduler client lazily, learns once per
 * shared availability object whether the scheduler is up, and counts created jobs. Each job passes
 * through intercept first: in plan mode it is recorded instead of sent, and with skip-existing it
 * is dropped when a job of that name already exists. prepare_group_schedules turns group names
 * into ids before create_group_schedules sends them. One job's failure is logged and the next is
 * still tried.
 */
#include "engine/schedules.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/secrets.h"
#include "core/text.h"
#include "engine/column_shaping.h"
#include "log/log.h"

namespace qv {
namespace {

// Empty means null, an empty array, object or string, or false; numbers, including 0, count as
// present.
bool empty_value(const Json& v) {
  return v.is_null() || ((v.is_array() || v.is_object() || v.is_string()) && v.empty()) ||
         (v.is_boolean() && !v.get<bool>());
}

// A value as the log lines show it (null reads None).
std::string shown(const Json& v) { return v.is_null() ? "None" : scalar_text(v); }

// The job job_request of one schedule object; nullopt when it names no timing.
std::optional<ScheduleJobRequest> schedule_job_request(const Json& schedule) {
  ScheduleJobRequest job_request;
  job_request.task_type = schedule.value("task_type", Json());
  job_request.name = schedule.value("name", Json());
  job_request.description = schedule.value("description", Json());
  // with_snapshot defaults to false and enabled to true when their keys are absent; the other
  // fields stay null.
  job_request.with_snapshot = schedule.value("with_snapshot", Json(false));
  job_request.enabled = schedule.value("enabled", Json(true));
  job_request.snapshot_write_method = schedule.value("snapshot_write_method", Json());
  // cron_expression wins when both keys are present; without either, nullopt makes callers skip
  // the schedule with a warning.
  if (schedule.contains("cron_expression"))
    job_request.schedule_config = {{"cron_expression", schedule["cron_expression"]}};
  else if (schedule.contains("schedule"))
    job_request.schedule_config = {{"schedule", schedule["schedule"]}};
  else
    return std::nullopt;
  return job_request;
}

// Accepts a list or a single id and renders each as text; null gives an empty list, which the
// caller prints as "unknown group".
std::vector<std::string> id_texts(const Json& ids) {
  std::vector<std::string> out;
  if (ids.is_array())
    for (const auto& id : ids) out.push_back(scalar_text(id));
  else if (!ids.is_null())
    out.push_back(scalar_text(ids));
  return out;
}

// Runs one job creation; logs the failure of a refused or failed job.
template <typename Create>
void attempt(const std::string& failure_prefix, Create create) {
  // Catching here lets one refused job be logged as a failure while the caller's loop over the
  // remaining schedules continues.
  try {
    create();
  } catch (const std::exception& e) {
    log_failure(failure_prefix + e.what());
    log_exception("Schedule creation error", e);
  }
}

void create_group_job(ScheduleRun& run, const Json& schedule, const Json& preset_ids) {
  if (!schedule.is_object()) return;
  // Explicit group_ids, then groups, override the ids preset from the enclosing key; group_id is
  // used only when those leave nothing.
  Json ids = preset_ids;
  if (schedule.contains("group_ids"))
    ids = schedule["group_ids"];
  else if (schedule.contains("groups"))
    ids = schedule["groups"];
  if (ids.is_string()) ids = Json::array({ids});
  if (empty_value(ids) && schedule.contains("group_id") && !schedule["group_id"].is_null())
    ids = Json::array({schedule["group_id"]});
  // Checked after the group_id fallback, so an empty group_ids list with a group_id set still
  // produces a job.
  if (empty_value(ids)) {
    log_warning("No group IDs provided for schedule. Skipping.");
    return;
  }
  const auto job_request = schedule_job_request(schedule);
  if (!job_request) {
    log_warning("Schedule is missing both 'cron_expression' and 'schedule'. Skipping.");
    return;
  }
  const std::vector<std::string> texts = id_texts(ids);
  const std::string prefix =
      "Failed to create schedule for " + (texts.empty() ? std::string("unknown group") : "groups " + python_list(texts)) +
      ": ";
  attempt(prefix, [&] {
    // When intercept returns true, nothing is sent and nothing is counted: the job was planned or
    // already exists.
    if (run.intercept("group", join(texts, ", "), build_group_job(run.pipeline_id(), ids, *job_request))) return;
    const Json job = run.client().create_group_schedule(run.pipeline_id(), ids, *job_request);
    // Counted only after the create call returned, so a thrown failure is not counted.
    run.count_created();
    log_success(fmt::format("Created {} schedule for groups {}: {}", shown(job_request->task_type), group_list_text(texts),
                            shown(job_request->name)));
    log_debug("Schedule details: " + masked_json_pretty(job));
  });
}

}  // namespace

ScheduleRun::ScheduleRun(HubSession hub, std::string pipeline_id, std::string token, SchedulerAccess access,
                         bool enabled, std::shared_ptr<RunProgress> progress)
    : hub_(std::move(hub)), pipeline_id_(std::move(pipeline_id)), token_(std::move(token)),
      access_(std::move(access)), enabled_(enabled), progress_(std::move(progress)) {
  // A null availability is replaced with a fresh Unknown one, since scheduler_ready dereferences
  // it.
  if (!access_.availability) access_.availability = std::make_shared<SchedulerAvailability>();
}

const HorloClient& ScheduleRun::client() {
  // Built on first use from the hub session, the scheduler address and the token, then reused for
  // every later call of this run.
  if (!client_) client_.emplace(HorloClient::beside_hub(hub_, access_.url, token_));
  return *client_;
}

bool ScheduleRun::scheduler_ready() {
  SchedulerAvailability& availability = *access_.availability;
  // The scheduler is waited for only while the shared state is Unknown; the answer is stored, so
  // an Unavailable result is not asked again by any copy sharing it.
  if (availability.state() == SchedulerAvailability::State::Unknown) {
    const bool up = client().wait_for_horlo(access_.wait.attempts, access_.wait.interval);
    availability.set(up ? SchedulerAvailability::State::Available : SchedulerAvailability::State::Unavailable);
  }
  return availability.state() == SchedulerAvailability::State::Available;
}

bool ScheduleRun::job_exists(const Json& job) {
  // The pipeline's job names are read once per ScheduleRun; a failed read leaves the set empty, so
  // every job then counts as new.
  if (!existing_names_) {
    existing_names_.emplace();
    try {
      const Json answer = client().get_jobs();
      // The jobs may come as a bare array or wrapped under items; anything else yields no names.
      const Json& jobs = answer.is_object() && answer.contains("items") ? answer["items"] : answer;
      for (const auto& existing : jobs.is_array() ? jobs : Json::array())
        if (existing.is_object() && scalar_text(existing.value("pipeline_id", Json())) == pipeline_id_)
          existing_names_->insert(scalar_text(existing.value("name", Json())));
    } catch (const std::exception& e) {
      log_warning(std::string("Could not read the scheduler's jobs: ") + e.what());
    }
  }
  return existing_names_->count(scalar_text(job.value("name", Json()))) > 0;
}

bool ScheduleRun::intercept(const std::string& level, const std::string& target, const Json& job) {
  // Entity-level jobs are never checked for existence, so in plan mode they are reported as new
  // and with skip-existing they are sent again.
  const bool exists = (plan_ || skip_existing_) && level != "entity" && job_exists(job);
  if (plan_) {
    plan_->schedules.push_back({{"level", level},
                                {"target", target},
                                {"name", job.value("name", Json())},
                                {"taskType", job.value("task_type", Json())},
                                {"exists", exists}});
    log_info(fmt::format("Plan: {} schedule {} for {} {}", level, shown(job.value("name", Json())), target,
                         exists ? "already exists" : "would be created"));
    // In plan mode true is returned whether or not the job exists, so the caller sends nothing.
    return true;
  }
  if (exists) log_info(fmt::format("Schedule {} already exists; not created again", shown(job.value("name", Json()))));
  return exists;
}

void create_entity_schedules(ScheduleRun& run, const std::string& entity_id, const std::string& entity_name,
                             const Json& schedules) {
  if (empty_value(schedules) || !run.enabled()) return;
  log_info(fmt::format("Creating schedules for entity {} (ID: {})", entity_name, entity_id));
  if (!run.scheduler_ready()) {
    log_error("Horlo is not available. Skipping schedule creation for entity " + entity_name);
    return;
  }
  // A single schedule object is treated as a list of one; non-object entries are skipped with a
  // warning.
  for (const auto& schedule : schedules.is_array() ? schedules : Json::array({schedules})) {
    const auto job_request = schedule.is_object() ? schedule_job_request(schedule) : std::nullopt;
    if (!job_request) {
      log_warning(fmt::format("Schedule for entity {} is missing both 'cron_expression' and 'schedule'. Skipping.",
                              entity_name));
      continue;
    }
    attempt("Failed to create schedule for entity " + entity_name + ": ", [&] {
      if (run.intercept("entity", entity_name, build_entity_job(run.pipeline_id(), entity_id, *job_request))) return;
      const Json job = run.client().create_entity_schedule(run.pipeline_id(), entity_id, *job_request);
      run.count_created();
      log_success(fmt::format("Created {} schedule for entity {}: {}", shown(job_request->task_type), entity_name,
                              shown(job_request->name)));
      log_debug("Schedule details: " + masked_json_text(job));
    });
  }
}

void create_pipeline_schedules(ScheduleRun& run, const Json& schedules) {
  if (empty_value(schedules) || !run.enabled()) return;
  log_info("Creating pipeline-level schedules for pipeline " + run.pipeline_id());
  if (!run.scheduler_ready()) {
    log_error("Horlo is not available. Skipping pipeline schedule creation for pipeline " + run.pipeline_id());
    return;
  }
  for (const auto& schedule : schedules.is_array() ? schedules : Json::array({schedules})) {
    const auto job_request = schedule.is_object() ? schedule_job_request(schedule) : std::nullopt;
    if (!job_request) {
      log_warning("Pipeline schedule is missing both 'cron_expression' and 'schedule'. Skipping.");
      continue;
    }
    attempt("Failed to create pipeline schedule: ", [&] {
      if (run.intercept("pipeline", run.pipeline_id(), build_pipeline_job(run.pipeline_id(), *job_request))) return;
      const Json job = run.client().create_pipeline_schedule(run.pipeline_id(), *job_request);
      run.count_created();
      log_success(fmt::format("Created {} schedule for pipeline {}: {}", shown(job_request->task_type), run.pipeline_id(),
                              shown(job_request->name)));
      log_debug("Schedule details: " + masked_json_text(job));
    });
  }
}

void create_group_schedules(ScheduleRun& run, const Json& group_schedules) {
  if (empty_value(group_schedules) || !run.enabled()) return;
  log_info("Creating group-level schedules for pipeline " + run.pipeline_id());
  if (!run.scheduler_ready()) {
    log_error("Horlo is not available. Skipping group schedule creation for pipeline " + run.pipeline_id());
    return;
  }
  if (group_schedules.is_array()) {
    // A list of schedules carries no preset, so each entry must name its own groups.
    for (const auto& schedule : group_schedules) create_group_job(run, schedule, Json::array());
    return;
  }
  if (!group_schedules.is_object()) return;
  // In the object form each key is the preset group id, and its value is either one schedule
  // object with task_type or a list of them; other values are ignored silently.
  for (auto it = group_schedules.begin(); it != group_schedules.end(); ++it) {
    const Json preset = Json::array({it.key()});
    const Json& value = it.value();
    if (value.is_object() && value.contains("task_type")) {
      create_group_job(run, value, preset);
    } else if (value.is_array()) {
      for (const auto& schedule : value) create_group_job(run, schedule, preset);
    }
  }
}

std::vector<std::string> resolve_group_references(const Json& references, const Json& group_map) {
  // known collects the distinct ids in the run's group map, in map order and without "_default";
  // it is what "*" expands to.
  std::vector<std::string> known;
  if (group_map.is_object())
    for (auto it = group_map.begin(); it != group_map.end(); ++it) {
      const std::string id = scalar_text(it.value());
      if (!id.empty() && id != "_default" && std::find(known.begin(), known.end(), id) == known.end())
        known.push_back(id);
    }
  Json list = references.is_null() ? Json::array() : references.is_array() ? references : Json::array({references});
  std::vector<std::string> ids;
  for (const auto& reference : list) {
    const std::string candidate = trim(scalar_text(reference));
    if (candidate.empty()) continue;
    // Example: map {"a":"g1","b":"_default"} with references ["*","a","g1","x"] gives g1 three
    // times, warns about x, and deduplication returns ["g1"].
    if (candidate == "*") {
      if (known.empty()) log_warning("Wildcard group_ids requested but no groups were created in this run");
      ids.insert(ids.end(), known.begin(), known.end());
    } else if (group_map.is_object() && group_map.contains(candidate) &&
               scalar_text(group_map[candidate]) != "_default") {
      ids.push_back(scalar_text(group_map[candidate]));
    } else if (std::find(known.begin(), known.end(), candidate) != known.end()) {
      ids.push_back(candidate);
    } else {
      log_warning(fmt::format("Skipping unknown group reference '{}' in schedule configuration", candidate));
    }
  }
  std::vector<std::string> unique;
  for (auto& id : ids)
    if (std::find(unique.begin(), unique.end(), id) == unique.end()) unique.push_back(std::move(id));
  return unique;
}

Json prepare_group_schedules(const Json& group_schedules, const Json& group_map) {
  Json copies = Json::array();
  // The object form tags every copied schedule with its key as group_ids, replacing any group_ids
  // the schedule had.
  if (group_schedules.is_object()) {
    for (auto it = group_schedules.begin(); it != group_schedules.end(); ++it) {
      if (!it.value().is_array()) {
        log_warning(fmt::format("Skipping group schedule block for '{}': expected a list of schedule objects",
                                it.key()));
        continue;
      }
      for (const auto& element : it.value()) {
        if (!element.is_object()) continue;
        Json copy = element;
        copy["group_ids"] = Json::array({it.key()});
        copies.push_back(std::move(copy));
      }
    }
  } else if (group_schedules.is_array()) {
    for (const auto& element : group_schedules)
      if (element.is_object()) copies.push_back(element);
  }
  Json prepared = Json::array();
  for (auto& copy : copies) {
    Json references = copy.value("group_ids", Json());
    // groups is read only when group_ids is empty; the result is written back as group_ids and
    // groups is erased, so the request carries one list.
    if (empty_value(references)) references = copy.value("groups", Json());
    const std::vector<std::string> ids = resolve_group_references(references, group_map);
    // An entry whose references all fail to resolve is dropped rather than sent with no groups.
    if (ids.empty()) {
      log_warning("No valid group IDs resolved for schedule; skipping entry");
      continue;
    }
    copy["group_ids"] = ids;
    copy.erase("groups");
    prepared.push_back(std::move(copy));
  }
  return prepared;
}

}  // namespace qv
