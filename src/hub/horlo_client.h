// HorloClient: the scheduler client used for schedules. It resolves the
// scheduler's base URL (given, or the hub's origin + "/horlo"), waits until
// the scheduler answers, sends JSON requests with the token, and builds the
// job bodies of entity, group and pipeline schedules, checking them before
// anything is sent. A client holds its address, token and TLS switches and
// nothing else; copies share the connection pool. Thread-safe.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/json.h"
#include "hub/hub_session.h"
#include "hub/scheduler_session.h"

namespace qv {

// A job the builders refuse (missing ids, unknown task type, bad write
// method, no timing), raised before any request.
struct ScheduleArgumentError : Error {
  using Error::Error;
};

// One schedule as a builder takes it. Values are as the configuration gave
// them; null means absent.
struct ScheduleJobRequest {
  Json task_type;
  Json schedule_config = Json::object();  // holds cron_expression or schedule
  Json name;                              // null or "": the default name
  Json description;                       // null: null
  Json with_snapshot = false;
  Json enabled = true;
  Json snapshot_write_method;             // null or "": "UPSERT"
};

// Job bodies, fields in the scheduler's order. Throw ScheduleArgumentError.
Json build_entity_job(const std::string& pipeline_id, const std::string& entity_id, const ScheduleJobRequest& job_request);
Json build_group_job(const std::string& pipeline_id, const Json& group_ids, const ScheduleJobRequest& job_request);
Json build_pipeline_job(const std::string& pipeline_id, const ScheduleJobRequest& job_request);

// "g1, g2, g3 and 2 more": the first three ids, then how many follow.
std::string group_list_text(const std::vector<std::string>& ids);

struct HorloClientOptions {
  std::optional<std::string> base_url;    // the scheduler's own address
  std::optional<std::string> vantor_url;  // the hub's, used when base_url is absent or empty
  std::optional<std::string> token;       // absent or empty: no authentication headers
  bool use_ssl = false;                   // an http address becomes https
  bool verify_ssl = true;                 // applied only with use_ssl
  std::shared_ptr<HubTransport> transport;  // null: the network
};

class HorloClient {
 public:
  explicit HorloClient(const HorloClientOptions& options);
  // A client beside a hub session: `base_url` when non-empty, else the hub's
  // origin + "/horlo"; the hub client's TLS switches and transport.
  static HorloClient beside_hub(const HubSession& hub, const std::string& base_url, const std::string& token);

  // Ends with "/".
  const std::string& base_url() const { return base_url_; }
  const SchedulerSession& session() const { return session_; }

  // GET api/jobs/?limit=1 until it answers 200: true then, false after the
  // last attempt. Pauses between attempts only. Never raises.
  bool wait_for_horlo(int max_retries = 30,
                      std::chrono::milliseconds retry_delay = std::chrono::seconds(2)) const;

  // Any method on an endpoint relative to the base URL: the parsed answer,
  // null for 204. Throws SchedulerRequestError.
  Json request(const std::string& endpoint, const std::string& method = "GET",
               const std::optional<Json>& data = std::nullopt, const KeyValues& params = {}) const;

  Json create_job(const Json& job) const;
  Json get_jobs(const std::optional<std::string>& task_type = std::nullopt, std::optional<bool> enabled = std::nullopt,
                long limit = 100) const;
  Json get_job(const std::string& job_id) const;
  Json update_job(const std::string& job_id, const Json& job) const;
  Json delete_job(const std::string& job_id) const;

  // Check, build the body, create the job: the created job.
  Json create_entity_schedule(const std::string& pipeline_id, const std::string& entity_id,
                              const ScheduleJobRequest& job_request) const;
  Json create_group_schedule(const std::string& pipeline_id, const Json& group_ids, const ScheduleJobRequest& job_request) const;
  Json create_pipeline_schedule(const std::string& pipeline_id, const ScheduleJobRequest& job_request) const;

 private:
  std::string base_url_;
  SchedulerSession session_;
};

}  // namespace qv
