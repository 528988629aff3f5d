/*
 * Builds the hub environment overview. get_environment_summary lists the pipelines, and an error
 * from that listing passes to the caller. It builds one row per pipeline through pipeline_row,
 * which fetches configuration and entities separately, logs each failure and adds its counts to
 * running totals passed by reference. It then probes the scheduler once through fetch_horlo_stats,
 * which never throws, and takes the enabled jobs as the schedules total. refresh_vantor_overview
 * adds the session's environment settings and stores the overview only after the summary has
 * succeeded.
 */
#include "app/hub_overview.h"

#include <fmt/format.h>

#include "core/text.h"
#include "hub/entities_api.h"
#include "hub/hub_operations.h"
#include "hub/pipelines_api.h"
#include "hub/scheduler_api.h"
#include "hub/scheduler_session.h"
#include "log/log.h"

namespace qv {
namespace {


// Returns null for a non-map or a missing key, so callers can copy members without checks.
Json member_or_null(const Json& map, const char* key) {
  if (!map.is_object()) return nullptr;
  auto it = map.find(key);
  return it == map.end() ? Json(nullptr) : *it;
}

// The agent chips of a configuration answer (maps of its `agents` list).
Json agent_chips(const Json& config) {
  // Non-map agents are skipped, and a chip's missing fields are null.
  Json chips = Json::array();
  const Json agents = member_or_null(config, "agents");
  if (!agents.is_array()) return chips;
  for (const auto& agent : agents) {
    if (!agent.is_object()) continue;
    chips.push_back(Json{{"tag", member_or_null(agent, "agentTag")},
                         {"type", member_or_null(agent, "agentType")},
                         {"status", member_or_null(agent, "status")}});
  }
  return chips;
}

// One pipeline's row; adds its agents and entities to the totals.
Json pipeline_row(const HubSession& hub, const PipelineEntry& p, long long& agents_total,
                  long long& entities_total) {
  // Defaults are set first, so a failed fetch leaves 0 and an empty agent list in the row.
  Json row = Json::object();
  row["id"] = p.id;
  row["name"] = p.name ? Json(*p.name) : Json(nullptr);
  row["description"] = p.description ? Json(*p.description) : Json(nullptr);
  row["agentCount"] = 0;
  row["entityCount"] = 0;
  row["agents"] = Json::array();
  try {
    Json config = get_pipeline_config_without_secrets(hub, p.id);
    if (config.is_object()) {
      row["agents"] = agent_chips(config);
      // Counts chips, so agents that are not maps count for neither the row nor the total.
      row["agentCount"] = row["agents"].size();
      agents_total += static_cast<long long>(row["agents"].size());
    }
  } catch (const std::exception& e) {
    // The id is escaped for control characters before it goes into the log.
    log_exception(fmt::format("Failed to fetch pipeline config for overview (pipeline={}): {}", escape_control_characters(p.id), e.what()),
                  e);
  }
  try {
    const size_t count = pipeline_entities_from_answer(get_pipeline_entities(hub, p.id)).size();
    row["entityCount"] = count;
    entities_total += static_cast<long long>(count);
  } catch (const std::exception& e) {
    log_exception(fmt::format("Failed to fetch entities for overview (pipeline={}): {}", escape_control_characters(p.id), e.what()), e);
  }
  return row;
}

}  // namespace

Json SchedulerStats::to_json() const {
  return Json{{"available", available}, {"totalJobs", total_jobs}, {"enabledJobs", enabled_jobs}};
}

std::optional<std::string> build_service_url(const std::string& base_url, const std::string& suffix) {
  if (base_url.empty()) return std::nullopt;
  std::string base = base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  size_t start = 0;
  while (start < suffix.size() && suffix[start] == '/') ++start;
  return base + "/" + suffix.substr(start);
}

bool should_verify(const std::string& service_url, bool skip_verify) {
  if (service_url.empty()) return true;
  return !(starts_with_ci(service_url, "https://") && skip_verify);
}

SchedulerStats scheduler_stats_from_answer(const Json& body) {
  SchedulerStats stats;
  const Json* jobs = nullptr;
  // A list body comes first, then a map's items, then its data; any other shape leaves the
  // statistics unavailable.
  if (body.is_array()) {
    jobs = &body;
  } else if (body.is_object()) {
    if (auto items = body.find("items"); items != body.end() && items->is_array()) {
      jobs = &*items;
      // Only an integer total is read, and only when it sits next to items.
      if (auto total = body.find("total"); total != body.end() && total->is_number_integer())
        stats.total_jobs = total->get<long long>();
    } else if (auto data = body.find("data"); data != body.end() && data->is_array()) {
      jobs = &*data;
    }
  }
  if (!jobs) return stats;
  stats.available = true;
  // A missing total or a total of 0 falls back to the list length, which also counts non-map
  // elements.
  if (stats.total_jobs == 0) stats.total_jobs = static_cast<long long>(jobs->size());
  for (const auto& job : *jobs) {
    if (!job.is_object()) continue;
    auto enabled = job.find("enabled");
    // Only a missing enabled or exactly true counts, so "enabled": "yes" or null does not.
    // Example: {"items": [{"enabled": false}, {}], "total": 7} gives total 7 and 1 enabled.
    if (enabled == job.end() || *enabled == Json(true)) ++stats.enabled_jobs;
  }
  return stats;
}

SchedulerStats fetch_horlo_stats(const std::string& base_url, bool skip_verify, const std::string& token,
                                 std::shared_ptr<HubTransport> transport) {
  SchedulerStats stats;
  const auto service_url = build_service_url(base_url, "horlo");
  if (!service_url) return stats;
  std::string url = *service_url;
  while (!url.empty() && url.back() == '/') url.pop_back();
  try {
    // Whether the session uses https follows the URL's scheme, in any case.
    const bool https = starts_with_ci(url, "https://");
    const SchedulerSession scheduler =
        make_scheduler_session(url, token, https, should_verify(url, skip_verify), std::move(transport));
    const Json body = get_all_jobs(scheduler);  // api/jobs/ below the service, 5 s limit
    // A null or string body counts as a failure and is reported through the warning below.
    if (body.is_null() || body.is_string()) throw Error("the answer is not JSON");
    // stats is only assigned after the answer is read, so any failure returns the unavailable
    // defaults.
    stats = scheduler_stats_from_answer(body);
  } catch (const std::exception& e) {
    log_warning(std::string("Failed to fetch Horlo jobs: ") + e.what());
  }
  return stats;
}

Json pipeline_entities_from_answer(const Json& answer) {
  Json entities = Json::array();
  if (answer.is_array()) {
    for (const auto& item : answer) {
      if (!item.is_object()) continue;
      auto inner = item.find("entity");
      // A wrapper holding an entity map is unwrapped, other maps are kept whole, and non-map
      // elements are skipped.
      entities.push_back(inner != item.end() && inner->is_object() ? *inner : item);
    }
  } else if (answer.is_object() && answer.contains("entities")) {
    const Json& list = answer["entities"];
    // A map whose entities is not a list gives an empty list without a warning.
    if (list.is_array())
      for (const auto& item : list)
        if (item.is_object()) entities.push_back(item);
  } else {
    std::string text = to_json_text(answer);
    // The logged answer is cut to 500 characters.
    if (text.size() > 500) text.resize(500);
    log_warning("Unexpected entities response format: " + text);
  }
  return entities;
}

Json get_environment_summary(const HubSession& hub, const std::string& base_url, bool skip_verify,
                             const std::optional<std::string>& scheduler_token) {
  const std::vector<PipelineEntry> entries = list_pipelines(hub);
  long long agents_total = 0, entities_total = 0;
  Json rows = Json::array();
  for (const auto& p : entries) rows.push_back(pipeline_row(hub, p, agents_total, entities_total));

  // An absent or empty scheduler token falls back to the hub token.
  const std::string token = scheduler_token && !scheduler_token->empty() ? *scheduler_token : hub.token;
  // The scheduler probe shares the hub client's transport when there is a client.
  const SchedulerStats horlo =
      fetch_horlo_stats(base_url, skip_verify, token, hub.client ? hub.client->transport() : nullptr);

  Json totals = Json::object();
  totals["pipelines"] = entries.size();
  totals["agents"] = agents_total;
  totals["entities"] = entities_total;
  // The schedules total counts enabled jobs, not all jobs.
  totals["schedules"] = horlo.enabled_jobs;
  Json overview = Json::object();
  overview["totals"] = std::move(totals);
  overview["pipelines"] = std::move(rows);
  overview["services"] = Json{{"horlo", horlo.to_json()}};
  return overview;
}

Json refresh_vantor_overview(AutomatorState& session) {
  const HubSession hub = session.hub();
  // The scheduler sits beside the hub the session's client really talks to
  // (its address normalised, scheme included).
  const std::string hub_url = hub.client ? hub.client->base_url() : session.base_url();
  // When the session leaves skipVerify unset, certificates are checked for the probe.
  const bool skip_verify = session.skip_verify().value_or(false);
  Json overview = get_environment_summary(hub, hub_url, skip_verify, session.horlo_token());
  const Json prefs = session.preferences();
  // Unset TLS flags are sent as null rather than false.
  auto optional_flag = [](const std::optional<bool>& v) { return v ? Json(*v) : Json(nullptr); };
  // Preferences that are absent read as true here.
  overview["environment"] = Json{{"baseUrl", session.base_url()},
                                 {"useSsl", optional_flag(session.use_ssl())},
                                 {"skipVerify", optional_flag(session.skip_verify())},
                                 {"enableScheduling", prefs.value("enableScheduling", true)},
                                 {"createTables", prefs.value("createTables", true)}};
  session.set_vantor_overview(overview);
  return overview;
}

}  // namespace qv
