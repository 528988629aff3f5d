/*
 * Turns a ScheduleJobRequest into a scheduler job body and sends scheduler requests through a
 * SchedulerSession. Each builder checks its ids and maps task_type to a verb through one of three
 * fixed tables. It then writes the common head with job_head, adds its own ids, and finishes with
 * job_tail, which settles the write method and the timing. Any refusal throws
 * ScheduleArgumentError before a request exists. HorloClient normalizes its base URL once in the
 * constructor and keeps it beside a session. Its job calls forward to scheduler_api,
 * create_*_schedule runs a builder and then create_job, and wait_for_horlo polls probe_scheduler
 * with a fixed pause.
 */
#include "hub/horlo_client.h"

#include <cmath>
#include <fmt/format.h>
#include <thread>

#include "core/text.h"
#include "hub/scheduler_api.h"
#include "log/log.h"

namespace qv {
namespace {

// Pairs a scheduler task_type with the verb used in a job's default name.
struct TaskKind {
  const char* type;
  const char* verb;
};

// Each level accepts only the task types in its own table. Only the pipeline table has the two
// maintenance kinds.
constexpr TaskKind kEntityTasks[] = {
    {"entity_start", "Start"}, {"entity_stop", "Stop"}, {"entity_snapshot", "Snapshot"}, {"entity_redo", "Redo"}};
constexpr TaskKind kGroupTasks[] = {
    {"group_start", "Start"}, {"group_stop", "Stop"}, {"group_snapshot", "Snapshot"}, {"group_redo", "Redo"}};
constexpr TaskKind kPipelineTasks[] = {{"pipeline_start", "Start"},
                                       {"pipeline_stop", "Stop"},
                                       {"pipeline_snapshot", "Snapshot"},
                                       {"pipeline_redo", "Redo"},
                                       {"pipeline_enter_maintenance", "Enter Maintenance"},
                                       {"pipeline_exit_maintenance", "Exit Maintenance"}};

// A value as the scheduler's messages show it (null reads None).
std::string value_text(const Json& v) {
  // Strings come back bare, not quoted: "abc" gives abc, 5 gives 5, and ["a"] gives its JSON dump.
  if (v.is_null()) return "None";
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  return v.dump();
}

// Null, "", [] and {} count as empty. The values false and 0 count as present.
bool empty_value(const Json& v) {
  return v.is_null() || (v.is_string() && v.get<std::string>().empty()) ||
         ((v.is_array() || v.is_object()) && v.empty());
}

template <size_t N>
const char* verb_of(const TaskKind (&kinds)[N], const Json& task_type, const char* level) {
  // Matching is exact and case-sensitive, so "Entity_Start" is refused. A non-string task_type
  // such as 3 skips the search and throws with 3 in the message.
  if (task_type.is_string())
    for (const auto& k : kinds)
      if (task_type.get<std::string>() == k.type) return k.verb;
  throw ScheduleArgumentError(fmt::format("Invalid task_type for {}: {}", level, value_text(task_type)));
}

// name, description, task_type, pipeline_id: the head every job body starts with.
Json job_head(const ScheduleJobRequest& job_request, const std::string& default_name, const std::string& pipeline_id) {
  Json job = Json::object();
  // Only null, "", [] or {} fall back to the default name. Any other value, even a number, is
  // copied as given.
  job["name"] = empty_value(job_request.name) ? Json(default_name) : job_request.name;
  job["description"] = job_request.description;
  job["task_type"] = job_request.task_type;
  job["pipeline_id"] = pipeline_id;
  return job;
}

// with_snapshot, enabled, snapshot_write_method and the timing.
void job_tail(Json& job, const ScheduleJobRequest& job_request, const char* missing_timing) {
  // with_snapshot and enabled are copied without a type check.
  job["with_snapshot"] = job_request.with_snapshot;
  job["enabled"] = job_request.enabled;
  const Json& method = job_request.snapshot_write_method;
  // An empty write method (null, "", [] or {}) becomes UPSERT. Otherwise only the exact strings
  // INSERT and UPSERT pass, so "upsert" is refused.
  if (empty_value(method)) {
    job["snapshot_write_method"] = "UPSERT";
  } else if (method == Json("INSERT") || method == Json("UPSERT")) {
    job["snapshot_write_method"] = method;
  } else {
    throw ScheduleArgumentError(fmt::format("Invalid snapshot_write_method: {}. Must be 'INSERT' or 'UPSERT'",
                                            value_text(method)));
  }
  const Json& config = job_request.schedule_config;
  // When both keys are present, cron_expression wins and only one timing field is written. A key
  // that is present with a null value still counts. A schedule_config that is not an object throws
  // the level's message.
  if (config.is_object() && config.contains("cron_expression"))
    job["cron_expression"] = config["cron_expression"];
  else if (config.is_object() && config.contains("schedule"))
    job["schedule"] = config["schedule"];
  else
    throw ScheduleArgumentError(missing_timing);
}

// Seconds as the wait's messages write them: "2", "0.05".
std::string seconds_text(std::chrono::milliseconds delay) {
  // With a delay of 2000 ms, s is 2.0, which is whole, so the result is "2". With 50 ms, s formats
  // as "0.050" and the trailing zeros are trimmed to "0.05". A fractional value always keeps a
  // nonzero digit after the point, so the trimming never reaches it.
  const double s = static_cast<double>(delay.count()) / 1000.0;
  if (std::floor(s) == s) return std::to_string(static_cast<long long>(s));
  std::string text = fmt::format("{:.3f}", s);
  while (text.back() == '0') text.pop_back();
  return text;
}

}  // namespace

// Exactly three ids give "g1, g2, g3" with no suffix, and an empty list gives "".
std::string group_list_text(const std::vector<std::string>& ids) {
  std::string text;
  for (size_t i = 0; i < ids.size() && i < 3; ++i) text += (i ? ", " : "") + ids[i];
  if (ids.size() > 3) text += fmt::format(" and {} more", ids.size() - 3);
  return text;
}

Json build_entity_job(const std::string& pipeline_id, const std::string& entity_id, const ScheduleJobRequest& job_request) {
  // The ids are checked before the task type, so a missing id is reported even when task_type is
  // also wrong.
  if (pipeline_id.empty() || entity_id.empty())
    throw ScheduleArgumentError("Both pipeline_id and entity_id are required");
  const char* verb = verb_of(kEntityTasks, job_request.task_type, "entity");
  // The default name has the form "Start for e1". entity_ids then holds the single id as a
  // one-element list.
  Json job = job_head(job_request, fmt::format("{} for {}", verb, entity_id), pipeline_id);
  job["entity_ids"] = Json::array({entity_id});
  job_tail(job, job_request, "Either cron_expression or schedule must be provided");
  return job;
}

Json build_group_job(const std::string& pipeline_id, const Json& group_ids, const ScheduleJobRequest& job_request) {
  if (pipeline_id.empty() || empty_value(group_ids))
    throw ScheduleArgumentError("Both pipeline_id and group_ids are required");
  // group_ids may be one string or a list of strings. A single string becomes a one-element list,
  // so the body always carries an array.
  std::vector<std::string> ids;
  if (group_ids.is_string()) {
    ids.push_back(group_ids.get<std::string>());
  } else if (group_ids.is_array()) {
    for (const auto& id : group_ids) {
      // One non-string element, such as a number, refuses the whole request.
      if (!id.is_string()) throw ScheduleArgumentError("group_ids must be a string or a list of strings");
      ids.push_back(id.get<std::string>());
    }
  } else {
    throw ScheduleArgumentError("group_ids must be a string or a list of strings");
  }
  const char* verb = verb_of(kGroupTasks, job_request.task_type, "group");
  // Five groups give a default name such as "Stop for groups: g1, g2, g3 and 2 more".
  Json job = job_head(job_request, fmt::format("{} for groups: {}", verb, group_list_text(ids)), pipeline_id);
  job["group_ids"] = ids;
  job_tail(job, job_request, "Either cron_expression or schedule must be provided in schedule_config");
  return job;
}

// A pipeline job adds no id field: the pipeline_id in the head is its only target.
Json build_pipeline_job(const std::string& pipeline_id, const ScheduleJobRequest& job_request) {
  if (pipeline_id.empty()) throw ScheduleArgumentError("pipeline_id is required");
  const char* verb = verb_of(kPipelineTasks, job_request.task_type, "pipeline");
  Json job = job_head(job_request, fmt::format("{} for pipeline {}", verb, pipeline_id), pipeline_id);
  job_tail(job, job_request, "Either cron_expression or schedule must be provided");
  return job;
}

HorloClient::HorloClient(const HorloClientOptions& options) {
  std::string url = resolve_horlo_url(options.base_url, options.vantor_url);
  // The slash is added before the scheme check, so both URLs in the SSL log line end with "/". An
  // empty resolved URL becomes "/".
  if (url.empty() || url.back() != '/') url += "/";
  if (options.use_ssl && to_lower(url.substr(0, 7)) == "http://") {
    const std::string secure = "https://" + url.substr(7);
    log_info(fmt::format("SSL enabled: Changed Horlo URL from {} to {}", url, secure));
    url = secure;
  }
  base_url_ = url;
  // An absent token becomes "", which is treated the same as an empty one both here and in the log
  // line.
  const std::string token = options.token.value_or("");
  session_ = make_scheduler_session(base_url_, token, options.use_ssl, options.verify_ssl, options.transport);
  // Verification is logged as True only when use_ssl is also on. The token's presence is logged,
  // not its value.
  log_info(fmt::format("Horlo client initialized: base URL {}, SSL enabled: {}, SSL verification: {}, token {}",
                       base_url_, options.use_ssl ? "True" : "False",
                       options.use_ssl && options.verify_ssl ? "True" : "False",
                       token.empty() ? "absent" : "present"));
}

HorloClient HorloClient::beside_hub(const HubSession& hub, const std::string& base_url, const std::string& token) {
  HorloClientOptions options;
  // An empty base_url leaves the option unset, so the constructor resolves the address from the
  // hub's URL. Without a hub client, vantor_url, the TLS switches and transport keep their
  // defaults.
  if (!base_url.empty()) options.base_url = base_url;
  options.token = token;
  if (hub.client) {
    options.vantor_url = hub.client->base_url();
    options.use_ssl = hub.client->use_ssl();
    options.verify_ssl = hub.client->verify_ssl();
    options.transport = hub.client->transport();
  }
  return HorloClient(options);
}

bool HorloClient::wait_for_horlo(int max_retries, std::chrono::milliseconds retry_delay) const {
  log_info(fmt::format("Waiting for Horlo to be available at {} (max {} retries, {}s delay)", base_url_,
                       max_retries, seconds_text(retry_delay)));
  // Attempts are numbered from 1. The defaults give 30 probes and at most 29 pauses of 2 s, which
  // is about 58 s of sleep. A max_retries of 0 or less sends no probe and returns false.
  for (int attempt = 1; attempt <= max_retries; ++attempt) {
    const SchedulerProbe probe = probe_scheduler(session_);
    if (probe.available()) {
      log_info(fmt::format("Horlo is available (attempt {}/{})", attempt, max_retries));
      return true;
    }
    switch (probe.outcome) {
      // Answered means the scheduler replied but did not count as available, so its status is
      // logged.
      case SchedulerProbe::Outcome::Answered:
        log_warning(fmt::format("Horlo returned status {} (attempt {}/{})", probe.status, attempt, max_retries));
        break;
      case SchedulerProbe::Outcome::Refused:
        log_warning(fmt::format("Connection refused to Horlo (attempt {}/{})", attempt, max_retries));
        break;
      case SchedulerProbe::Outcome::TimedOut:
        log_warning(fmt::format("Timeout connecting to Horlo (attempt {}/{})", attempt, max_retries));
        break;
      case SchedulerProbe::Outcome::Failed:
        log_warning(fmt::format("Error checking Horlo availability (attempt {}/{}): {}", attempt, max_retries,
                                probe.error));
        break;
    }
    if (attempt < max_retries) {
      log_info(fmt::format("Retrying in {} seconds...", seconds_text(retry_delay)));
      std::this_thread::sleep_for(retry_delay);
    }
  }
  log_error(fmt::format("Horlo is not available after {} attempts", max_retries));
  return false;
}

Json HorloClient::request(const std::string& endpoint, const std::string& method, const std::optional<Json>& data,
                          const KeyValues& params) const {
  // The body and params go to scheduler_request unchanged. A nullopt body is passed on as nullopt.
  SchedulerCall call;
  call.body = data;
  call.params = params;
  return scheduler_request(session_, endpoint, method, call);
}

// The qv:: prefix is required here because the member functions of the same names hide the free
// functions of scheduler_api.
Json HorloClient::create_job(const Json& job) const { return qv::create_job(session_, job); }

Json HorloClient::get_jobs(const std::optional<std::string>& task_type, std::optional<bool> enabled,
                           long limit) const {
  return qv::get_jobs(session_, task_type, enabled, limit);
}

Json HorloClient::get_job(const std::string& job_id) const { return qv::get_job(session_, job_id); }

Json HorloClient::update_job(const std::string& job_id, const Json& job) const {
  return qv::update_job(session_, job_id, job);
}

Json HorloClient::delete_job(const std::string& job_id) const { return qv::delete_job(session_, job_id); }

Json HorloClient::create_entity_schedule(const std::string& pipeline_id, const std::string& entity_id,
                                         const ScheduleJobRequest& job_request) const {
  // The body is built before any request, so a ScheduleArgumentError leaves the scheduler
  // untouched.
  return create_job(build_entity_job(pipeline_id, entity_id, job_request));
}

Json HorloClient::create_group_schedule(const std::string& pipeline_id, const Json& group_ids,
                                        const ScheduleJobRequest& job_request) const {
  return create_job(build_group_job(pipeline_id, group_ids, job_request));
}

Json HorloClient::create_pipeline_schedule(const std::string& pipeline_id, const ScheduleJobRequest& job_request) const {
  return create_job(build_pipeline_job(pipeline_id, job_request));
}

}  // namespace qv
