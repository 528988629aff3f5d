// Notifications and metrics.
#include <fmt/format.h>

#include <set>

#include "core/text.h"
#include "sandbox/router.h"
#include "sandbox/state.h"

namespace qv::sandbox {
namespace {

// Filters: textToSearch, pipelineId, agentId, entityId, groupId, level
// (repeatable), fromDate/toDate (ISO texts compared as text); paging limit/offset.
HubResponse list_notifications(SandboxState& s, HubRequest& req) {
  // textToSearch is matched against the message without regard to case.
  auto text = req.query_value("textToSearch");
  std::vector<std::string> levels = req.query_values("level");
  auto from = req.query_value("fromDate");
  auto to = req.query_value("toDate");
  Json selected = Json::array();
  for (const auto& n : s.notifications) {
    if (text && !contains_ci(n.value("message", std::string()), *text)) continue;
    bool skip = false;
    for (const char* key : {"pipelineId", "agentId", "entityId", "groupId"})
      if (auto v = req.query_value(key); v && !v->empty() && text_of(n.value(key, Json(nullptr))) != *v) skip = true;
    if (skip) continue;
    // Repeated level parameters form an "any of" filter. With no level parameter, every level
    // passes.
    if (!levels.empty() &&
        std::find(levels.begin(), levels.end(), n.value("level", std::string())) == levels.end())
      continue;
    // The comparison is plain string ordering, which follows time only when all texts share one
    // ISO layout. A missing createdAt becomes "" and so fails any non-empty fromDate.
    std::string at = n.value("createdAt", std::string());
    if (from && !from->empty() && at < *from) continue;
    if (to && !to->empty() && at > *to) continue;
    selected.push_back(n);
  }
  // total counts the filtered notifications before paging.
  size_t total = selected.size();
  // offset and end are clamped to total. For example, with total 120, offset 100 and the default
  // limit 50, items 100 to 119 are returned. An offset past the end yields an empty page.
  size_t offset = std::min(total, static_cast<size_t>(req.query_int("offset", 0)));
  size_t end = std::min(total, offset + static_cast<size_t>(req.query_int("limit", 50)));
  Json items = Json::array();
  for (size_t i = offset; i < end; ++i) items.push_back(selected[i]);
  return HubResponse::json({{"items", items}, {"total", total}});
}

// Finds a notification by its id compared as text and returns a reference, so callers can change
// it in place. An unknown id gives a 404.
Json& notification(SandboxState& s, const std::string& id) {
  for (auto& n : s.notifications)
    if (text_of(n["id"]) == id) return n;
  throw HubError(404, "Notification " + id + " not found");
}

// Body {"notificationsId": [...]} marks those; no body marks all.
HubResponse mark_read(SandboxState& s, HubRequest& req) {
  std::set<std::string> ids;
  // A missing (null) body means mark every notification.
  bool all = req.json.is_null();
  if (!all) {
    if (!req.json.is_object() || !req.json.contains("notificationsId") || !req.json["notificationsId"].is_array())
      throw HubError(400, "Expected {\"notificationsId\": [...]} or no body");
    for (const auto& id : req.json["notificationsId"]) ids.insert(text_of(id));
    // Each id is looked up only so that an unknown one throws a 404 before anything is marked.
    for (const auto& id : ids) notification(s, id);
  }
  // The count includes notifications that were already read.
  size_t marked = 0;
  for (auto& n : s.notifications)
    if (all || ids.count(text_of(n["id"]))) {
      n["read"] = true;
      ++marked;
    }
  return HubResponse::json({{"marked", marked}});
}

// A pipeline without an "entities" key counts 0.
size_t entity_count(const Json& p) { return p.value("entities", Json::array()).size(); }

// The hub's and an agent's metrics come as Prometheus text unless the switch
// "metricsForm" is "json".
bool metrics_as_json(const SandboxState& s) { return s.settings.value("metricsForm", std::string("text")) == "json"; }

// Prometheus text for the hub and per agent; JSON for pipelines and entities.
HubResponse global_metrics(SandboxState& s, HubRequest&) {
  if (metrics_as_json(s)) {
    Json entities = Json::object();
    // Entries are keyed by pipelineId. Pipelines sharing an id, or lacking one (the empty key),
    // fall into a single entry.
    for (const auto& p : s.pipelines) entities[p.value("pipelineId", std::string())] = entity_count(p);
    return HubResponse::json({{"pipelines", s.pipelines.size()}, {"entities", entities}});
  }
  // Prometheus exposition text: HELP and TYPE lines, then one sample per metric.
  std::string out =
      "# HELP quorvia_pipelines Pipelines known to the hub\n# TYPE quorvia_pipelines gauge\n" +
      fmt::format("quorvia_pipelines {}\n", s.pipelines.size()) +
      "# HELP quorvia_entities Entities per pipeline\n# TYPE quorvia_entities gauge\n";
  for (const auto& p : s.pipelines)
    out += fmt::format("quorvia_entities{{pipeline=\"{}\"}} {}\n", p.value("pipelineId", std::string()),
                       entity_count(p));
  return HubResponse::text(out);
}

// This answer is always JSON whatever "metricsForm" says. The rates are fixed at 0.
HubResponse pipeline_metrics(SandboxState& s, HubRequest& req) {
  Json& p = s.pipeline(req.param("pipeline_id"));
  return HubResponse::json({{"pipelineId", p["pipelineId"]},
                            {"entities", entity_count(p)},
                            {"agents", p["agents"].size()},
                            {"eventsPerSecond", 0},
                            {"lagMillis", 0}});
}

HubResponse agent_metrics(SandboxState& s, HubRequest& req) {
  Json& p = s.pipeline(req.param("pipeline_id"));
  Json& a = s.agent(p, req.param("agent_id"));
  if (metrics_as_json(s))
    return HubResponse::json({{"pipelineId", p["pipelineId"]}, {"agentId", agent_id_of(a)}, {"up", 1}, {"eventsTotal", 0}});
  // Both samples share one label set. up is always 1 and events_total is always 0.
  std::string labels = fmt::format("pipeline=\"{}\",agent=\"{}\"", p.value("pipelineId", std::string()), agent_id_of(a));
  return HubResponse::text("# TYPE quorvia_agent_up gauge\nquorvia_agent_up{" + labels + "} 1\n" +
                           "# TYPE quorvia_agent_events_total counter\nquorvia_agent_events_total{" + labels + "} 0\n");
}

HubResponse entity_metrics(SandboxState& s, HubRequest& req) {
  Json& p = s.pipeline(req.param("pipeline_id"));
  // Entity ids are compared as text, and the first match answers. No match gives a 404.
  for (const auto& e : p["entities"])
    if (text_of(e["entityId"]) == req.param("entity_id"))
      return HubResponse::json({{"entityId", e["entityId"]}, {"rowsInserted", 0}, {"rowsUpdated", 0},
                                {"rowsDeleted", 0}, {"lagMillis", 0}});
  throw HubError(404, "Entity with id " + req.param("entity_id") + " not found");
}

}  // namespace

void add_notification_routes(Router& r) {
  r.add("GET", "/notifications", list_notifications);
  r.add("GET", "/notifications/count", [](SandboxState& s, HubRequest&) {
    size_t unread = 0;
    // A notification without a "read" key counts as unread.
    for (const auto& n : s.notifications) unread += n.value("read", false) ? 0 : 1;
    return HubResponse::json({{"total", s.notifications.size()}, {"unread", unread}});
  });
  r.add("POST", "/notifications/read", mark_read);
  r.add("GET", "/notifications/{notification_id}", [](SandboxState& s, HubRequest& req) {
    return HubResponse::json(notification(s, req.param("notification_id")));
  });
  r.add("POST", "/notifications/{notification_id}/read", [](SandboxState& s, HubRequest& req) {
    // The answer reports 1 even when the notification was already read.
    notification(s, req.param("notification_id"))["read"] = true;
    return HubResponse::json({{"marked", 1}});
  });
  r.add("GET", "/metrics", global_metrics);
  r.add("GET", "/metrics/{pipeline_id}", pipeline_metrics);
  r.add("GET", "/metrics/{pipeline_id}/agents/{agent_id}", agent_metrics);
  r.add("GET", "/metrics/{pipeline_id}/entities/{entity_id}", entity_metrics);
}

}  // namespace qv::sandbox
