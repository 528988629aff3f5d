/*
 * Scheduler job calls built on scheduler_request with endpoints under kJobs, plus four calls sent
 * through the hub client under /horlo/api. probe_scheduler calls the session client's exchange
 * directly and catches every std::exception from it, classifying the failure by its text. The
 * settings write sends the value as returned by unwrap_section_value.
 */
#include "hub/scheduler_api.h"

#include "core/text.h"
#include "hub/settings_api.h"
#include "log/log.h"

namespace qv {
namespace {

// There is no leading slash because scheduler_request prepends one. The trailing slash lets job
// ids be appended, as in "api/jobs/42".
const char* const kJobs = "api/jobs/";

// Query parameters as "{'key': 'value', ...}" for log lines.
std::string params_text(const KeyValues& params) {
  // Example: limit=100 and task_type=sync give "{'limit': '100', 'task_type': 'sync'}"; quotes
  // inside values are not escaped.
  std::string out = "{";
  for (size_t i = 0; i < params.size(); ++i)
    out += (i ? ", '" : "'") + params[i].first + "': '" + params[i].second + "'";
  return out + "}";
}

SchedulerProbe::Outcome failure_kind(const std::string& text) {
  // Timeouts are tested first, so a text like "connect timed out" is TimedOut, not Refused; text
  // matching neither list is Failed.
  if (contains_ci(text, "timed out") || contains_ci(text, "timeout")) return SchedulerProbe::Outcome::TimedOut;
  if (contains_ci(text, "connect") || contains_ci(text, "refused")) return SchedulerProbe::Outcome::Refused;
  return SchedulerProbe::Outcome::Failed;
}

}  // namespace

SchedulerProbe probe_scheduler(const SchedulerSession& scheduler) {
  SchedulerProbe probe;
  if (!scheduler.client) {
    probe.error = "No scheduler address";
    return probe;
  }
  RequestOptions options;
  options.params = {{"limit", "1"}};
  options.headers = scheduler_headers(scheduler, false);
  options.timeout_seconds = kSchedulerProbeTimeoutSeconds;
  try {
    // Any answer, 4xx and 5xx included, counts as Answered with its status; only available()
    // requires 200.
    HttpAnswer answer = scheduler.client->exchange(std::string("/") + kJobs, "GET", options);
    probe.outcome = SchedulerProbe::Outcome::Answered;
    probe.status = static_cast<int>(answer.status);
  } catch (const std::exception& e) {
    probe.error = e.what();
    probe.outcome = failure_kind(e.what());
  }
  return probe;
}

Json get_jobs(const SchedulerSession& scheduler, const std::optional<std::string>& task_type,
              std::optional<bool> enabled, long limit) {
  SchedulerCall call;
  call.params = {{"limit", std::to_string(limit)}};
  // An empty task_type is left out like an absent one, and enabled is sent as the text true or
  // false.
  if (task_type && !task_type->empty()) call.params.emplace_back("task_type", *task_type);
  if (enabled) call.params.emplace_back("enabled", *enabled ? "true" : "false");
  log_info("Getting jobs with params: " + params_text(call.params));
  return scheduler_request(scheduler, kJobs, "GET", call);
}

Json get_pipeline_jobs(const SchedulerSession& scheduler, const std::string& pipeline_id, long limit) {
  SchedulerCall call;
  call.params = {{"pipeline_id", pipeline_id}, {"limit", std::to_string(limit)}};
  return scheduler_request(scheduler, kJobs, "GET", call);
}

Json get_all_jobs(const SchedulerSession& scheduler) {
  SchedulerCall call;
  // Unlike get_jobs, this call sends no limit parameter.
  call.timeout_seconds = kSchedulerProbeTimeoutSeconds;
  call.json_content_type = false;
  call.log_failures = false;
  return scheduler_request(scheduler, kJobs, "GET", call);
}

Json create_job(const SchedulerSession& scheduler, const Json& job) {
  // The name is used only for the log line: a job without a string name logs as "None" and is
  // still sent unchanged.
  std::string name = job.is_object() && job.contains("name") && job["name"].is_string()
                         ? job["name"].get<std::string>()
                         : std::string("None");
  log_info("Creating new job: " + name);
  SchedulerCall call;
  call.body = job;
  return scheduler_request(scheduler, kJobs, "POST", call);
}

Json get_job(const SchedulerSession& scheduler, const std::string& job_id) {
  log_info("Getting job with ID: " + job_id);
  return scheduler_request(scheduler, kJobs + job_id, "GET");
}

Json update_job(const SchedulerSession& scheduler, const std::string& job_id, const Json& job) {
  log_info("Updating job with ID: " + job_id);
  SchedulerCall call;
  call.body = job;
  return scheduler_request(scheduler, kJobs + job_id, "PUT", call);
}

Json delete_job(const SchedulerSession& scheduler, const std::string& job_id) {
  log_info("Deleting job with ID: " + job_id);
  return scheduler_request(scheduler, kJobs + job_id, "DELETE");
}

// These calls use a leading slash and go through fetch_vantor on the hub session, not through
// scheduler_request.
Json get_scheduler_jobs(const HubSession& hub) { return fetch_vantor(hub, "/horlo/api/jobs"); }

Json restore_scheduler_job(const HubSession& hub, const Json& job) {
  RequestOptions options;
  options.body = job;
  return fetch_vantor(hub, "/horlo/api/jobs", "POST", options);
}

Json get_scheduler_settings(const HubSession& hub) { return fetch_vantor(hub, "/horlo/api/settings"); }

Json put_scheduler_settings(const HubSession& hub, const Json& settings) {
  RequestOptions options;
  options.body = unwrap_section_value(settings);
  return fetch_vantor(hub, "/horlo/api/settings", "PUT", options);
}

}  // namespace qv
