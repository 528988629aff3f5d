// The hub environment overview: every pipeline with its agents and entity
// count, totals over them, and the scheduler's job statistics from one short
// probe. The readers of answers are pure functions so that their rules can be
// checked without a hub. Thread-safe (stateless).
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "app/session_state.h"
#include "core/json.h"
#include "hub/hub_session.h"
#include "hub/vantor_client.h"

namespace qv {

// What the scheduler said about its jobs; all false/0 when it did not answer.
struct SchedulerStats {
  bool available = false;
  long long total_jobs = 0;
  long long enabled_jobs = 0;
  Json to_json() const;  // {"available", "totalJobs", "enabledJobs"}
};

// The address of a service beside the hub: nothing for an empty base URL,
// else the base URL with trailing "/" removed, one "/" and the suffix without
// its leading "/" (a path of the base URL is kept).
std::optional<std::string> build_service_url(const std::string& base_url, const std::string& suffix);
// Whether certificates are checked: false exactly when the URL is https (any
// case) and skip_verify is on.
bool should_verify(const std::string& service_url, bool skip_verify);

// Statistics of a job list answer: a list, or a map with `items` (its integer
// `total`, when not 0, is the total) or `data`. Nothing known: unavailable.
// A job without `enabled` counts as enabled.
SchedulerStats scheduler_stats_from_answer(const Json& body);

// GET {base}/horlo/api/jobs/ with a 5 s limit, the token as Bearer and
// qv-auth cookie when given. Never fails: a failure logs "Failed to fetch
// Horlo jobs: ..." and gives the statistics as far as they were filled.
// `transport` replaces the network (tests).
SchedulerStats fetch_horlo_stats(const std::string& base_url, bool skip_verify, const std::string& token,
                                 std::shared_ptr<HubTransport> transport = nullptr);

// The entities of a GET /pipelines/{id}/entities answer: the inner `entity`
// map of wrapped elements, other maps as they are; a map answer's `entities`
// maps. Anything else logs "Unexpected entities response format: ..." and
// gives an empty list.
Json pipeline_entities_from_answer(const Json& answer);

// {"totals", "pipelines", "services": {"horlo"}}. Listing the pipelines must
// succeed (its error passes); a pipeline whose configuration or entities
// cannot be read is listed with 0 agents or entities. The scheduler is
// reached below `base_url` with `scheduler_token` (the hub token when absent).
Json get_environment_summary(const HubSession& hub, const std::string& base_url, bool skip_verify,
                             const std::optional<std::string>& scheduler_token);

// The route's answer: the summary of the session's hub plus `environment`
// (baseUrl, useSsl, skipVerify, enableScheduling, createTables), stored in
// the session as the last overview. Errors of the summary pass unchanged and
// leave the stored overview as it was.
Json refresh_vantor_overview(AutomatorState& session);

}  // namespace qv
