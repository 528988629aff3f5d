// Scheduler (Horlo) calls: the readiness probe, job listing, creation,
// reading, update and deletion at the scheduler's own address
// (SchedulerSession), and the calls that reach it through the hub client
// under "/horlo" (jobs export and restore, settings). Job ids go into paths as
// given, without encoding. Failures propagate as SchedulerRequestError
// (scheduler session) or VantorRequestError (through the hub). Thread-safe
// (stateless).
#pragma once
#include <optional>
#include <string>

#include "core/json.h"
#include "hub/hub_session.h"
#include "hub/scheduler_session.h"

namespace qv {

struct SchedulerProbe {
  enum class Outcome { Answered, Refused, TimedOut, Failed };
  Outcome outcome = Outcome::Failed;
  int status = 0;     // the answer's status when Answered
  std::string error;  // the failure's text otherwise
  bool available() const { return outcome == Outcome::Answered && status == 200; }
};

// The probe's time limit.
inline constexpr long kSchedulerProbeTimeoutSeconds = 5;

// GET api/jobs/?limit=1 with a 5 s limit; never raises and logs nothing.
SchedulerProbe probe_scheduler(const SchedulerSession& scheduler);
// GET api/jobs/?limit={limit}[&task_type=...][&enabled=true|false]: the list answer as it is.
Json get_jobs(const SchedulerSession& scheduler, const std::optional<std::string>& task_type = std::nullopt,
              std::optional<bool> enabled = std::nullopt, long limit = 100);
// GET api/jobs/?pipeline_id={id}&limit={limit}: a pipeline's jobs.
Json get_pipeline_jobs(const SchedulerSession& scheduler, const std::string& pipeline_id, long limit = 1000);
// GET api/jobs/ without a query or content type, with a 5 s limit; failures
// are raised without failure lines (the hub overview reports them itself).
Json get_all_jobs(const SchedulerSession& scheduler);
// POST api/jobs/ with the job body: the created job.
Json create_job(const SchedulerSession& scheduler, const Json& job);
// GET api/jobs/{job_id}
Json get_job(const SchedulerSession& scheduler, const std::string& job_id);
// PUT api/jobs/{job_id} with the job body
Json update_job(const SchedulerSession& scheduler, const std::string& job_id, const Json& job);
// DELETE api/jobs/{job_id}: the answer, null for 204.
Json delete_job(const SchedulerSession& scheduler, const std::string& job_id);

// GET /horlo/api/jobs through the hub client (scheduler export)
Json get_scheduler_jobs(const HubSession& hub);
// POST /horlo/api/jobs through the hub client with an exported job as it is
Json restore_scheduler_job(const HubSession& hub, const Json& job);
// GET /horlo/api/settings through the hub client
Json get_scheduler_settings(const HubSession& hub);
// PUT /horlo/api/settings through the hub client with the unwrapped value
Json put_scheduler_settings(const HubSession& hub, const Json& settings);

}  // namespace qv
