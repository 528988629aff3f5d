// The scheduler: jobs and settings, served at "/api/..." and "/horlo/api/...".
// With the switch "schedulerAvailable" off, every scheduler path answers 503
// (the scheduler is down; the hub's own paths keep working).
#include "core/text.h"
#include "sandbox/router.h"
#include "sandbox/state.h"

namespace qv::sandbox {
namespace {

bool job_enabled(const Json& job) {
  return !job.contains("enabled") || !job["enabled"].is_boolean() || job["enabled"].get<bool>();
}

bool id_taken(const SandboxState& s, const Json& id) {
  for (const auto& j : s.jobs)
    if (text_of(j["id"]) == text_of(id)) return true;
  return false;
}

// Filters: pipeline_id, task_type, enabled; paging: offset, limit (no limit:
// all jobs). `total` counts the filtered jobs before paging.
HubResponse list_jobs(SandboxState& s, HubRequest& req) {
  auto pipeline_id = req.query_value("pipeline_id");
  auto task_type = req.query_value("task_type");
  auto enabled = req.query_value("enabled");
  Json selected = Json::array();
  for (const auto& j : s.jobs) {
    if (pipeline_id && text_of(j.value("pipeline_id", Json(nullptr))) != *pipeline_id) continue;
    if (task_type && !task_type->empty() && j.value("task_type", std::string()) != *task_type)
      continue;
    if (enabled && !enabled->empty() && job_enabled(j) != (to_lower(*enabled) == "true")) continue;
    selected.push_back(j);
  }
  size_t total = selected.size();
  size_t offset = std::min(total, static_cast<size_t>(req.query_int("offset", 0)));
  long limit = req.query_int("limit", -1);
  size_t end = limit < 0 ? total : std::min(total, offset + static_cast<size_t>(limit));
  Json items = Json::array();
  for (size_t i = offset; i < end; ++i) items.push_back(selected[i]);
  std::string form = s.settings.value("jobsListForm", std::string("items"));
  if (form == "list") return HubResponse::json(items);
  if (form == "data") return HubResponse::json({{"data", items}, {"total", total}});
  return HubResponse::json({{"items", items}, {"total", total}});
}

// Keeps the job as sent (no key is added but `id`); a given id is kept when
// free, else a new one is assigned.
HubResponse create_job(SandboxState& s, HubRequest& req) {
  if (!req.json.is_object()) throw HubError(400, "A job is a JSON object");
  if (!req.json.contains("task_type") || !req.json["task_type"].is_string())
    throw HubError(400, "A job needs a task_type");
  Json job = Json::object();
  Json id = req.json.value("id", Json(nullptr));
  if (id.is_null() || text_of(id).empty() || id_taken(s, id)) {
    while (id_taken(s, s.next_job_id)) ++s.next_job_id;
    id = s.next_job_id++;
  }
  job["id"] = id;
  for (const auto& [k, v] : req.json.items())
    if (k != "id") job[k] = v;
  s.jobs.push_back(job);
  return HubResponse::json(job, 201);
}

Json& find_job(SandboxState& s, const std::string& id) {
  for (auto& j : s.jobs)
    if (text_of(j["id"]) == id) return j;
  throw HubError(404, "Job " + id + " not found");
}

HubResponse get_job(SandboxState& s, HubRequest& req) {
  return HubResponse::json(find_job(s, req.param("job_id")));
}

HubResponse update_job(SandboxState& s, HubRequest& req) {
  if (!req.json.is_object()) throw HubError(400, "A job is a JSON object");
  Json& job = find_job(s, req.param("job_id"));
  Json updated = {{"id", job["id"]}};
  for (const auto& [k, v] : req.json.items())
    if (k != "id") updated[k] = v;
  job = updated;
  return HubResponse::json(job);
}

HubResponse delete_job(SandboxState& s, HubRequest& req) {
  find_job(s, req.param("job_id"));
  Json kept = Json::array();
  for (const auto& j : s.jobs)
    if (text_of(j["id"]) != req.param("job_id")) kept.push_back(j);
  s.jobs = kept;
  return HubResponse::no_content();
}

// A scheduler route that answers 503 while the scheduler is switched off.
RouteHandler while_up(RouteHandler handler) {
  return [handler = std::move(handler)](SandboxState& s, HubRequest& req) {
    if (!s.settings.value("schedulerAvailable", true)) throw HubError(503, "Horlo is not available");
    return handler(s, req);
  };
}

}  // namespace

void add_scheduler_routes(Router& r) {
  r.add_scheduler("GET", "/api/jobs", while_up(list_jobs));
  r.add_scheduler("POST", "/api/jobs", while_up(create_job));
  r.add_scheduler("GET", "/api/jobs/{job_id}", while_up(get_job));
  r.add_scheduler("PUT", "/api/jobs/{job_id}", while_up(update_job));
  r.add_scheduler("DELETE", "/api/jobs/{job_id}", while_up(delete_job));
  r.add_scheduler("GET", "/api/settings",
                  while_up([](SandboxState& s, HubRequest&) { return HubResponse::json(s.scheduler_settings); }));
  r.add_scheduler("PUT", "/api/settings", while_up([](SandboxState& s, HubRequest& req) {
    s.scheduler_settings = req.json;
    return HubResponse::json(s.scheduler_settings);
  }));
}

}  // namespace qv::sandbox
