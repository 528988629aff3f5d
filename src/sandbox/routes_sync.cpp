// Synchronisation commands and the entity states they change; checkpoint
// reset; the transactions-audit settings.
#include <set>

#include "core/text.h"
#include "sandbox/router.h"
#include "sandbox/state.h"

namespace qv::sandbox {
namespace {

// Creates an entity's status entry with every flag off and no error the first time it is asked
// for. Read-only routes that call this therefore also store default entries in the pipeline.
Json& status_of(Json& pipeline, const std::string& entity_id) {
  if (!pipeline.contains("entityStatus")) pipeline["entityStatus"] = Json::object();
  Json& all = pipeline["entityStatus"];
  if (!all.contains(entity_id))
    all[entity_id] = {{"isSyncActive", false}, {"isMigrationActive", false}, {"errorState", nullptr}};
  return all[entity_id];
}

// The entities a command names: repeated `entitiesId`, or `entity` (one id);
// none = every entity. Unknown ids answer 404.
std::vector<std::string> named_entities(const Json& pipeline, const HubRequest& req) {
  // Ids from both parameters are combined, "entitiesId" first, and duplicates are kept, so
  // ?entity=a&entitiesId=a gives [a, a]. With no ids, every known entity is returned in sorted set
  // order rather than pipeline order. All ids are checked before the caller changes anything, so
  // one unknown id leaves every status untouched.
  std::vector<std::string> ids = req.query_values("entitiesId");
  for (const auto& e : req.query_values("entity")) ids.push_back(e);
  std::set<std::string> known;
  for (const auto& e : pipeline["entities"]) known.insert(text_of(e["entityId"]));
  if (ids.empty()) return {known.begin(), known.end()};
  for (const auto& id : ids)
    if (!known.count(id)) throw HubError(404, "Entity with id " + id + " not found");
  return ids;
}

// "_default" also matches entities that have no groupId or an empty one. A group that no entity
// belongs to gives an empty list and the command still succeeds.
std::vector<std::string> group_entities(const Json& pipeline, const HubRequest& req) {
  auto group = req.query_value("groupId");
  if (!group || group->empty()) throw HubError(400, "groupId is required");
  std::vector<std::string> ids;
  for (const auto& e : pipeline["entities"]) {
    std::string g = text_of(e.value("groupId", Json(nullptr)));
    if (g == *group || (*group == "_default" && (g.empty() || g == "_default")))
      ids.push_back(text_of(e["entityId"]));
  }
  return ids;
}

// A present value is true only when it reads "true" in any letter case, so "1" or "yes" count as
// false. An absent parameter gives the fallback.
bool flag(const HubRequest& req, const char* name, bool fallback) {
  auto v = req.query_value(name);
  return v ? to_lower(*v) == "true" : fallback;
}

// Both flags are set together. Start without a snapshot therefore also clears a running migration,
// and stop clears both.
HubResponse apply(Json& p, const std::vector<std::string>& ids, bool active, bool snapshot,
                  const std::string& command) {
  for (const auto& id : ids) {
    Json& st = status_of(p, id);
    st["isSyncActive"] = active;
    st["isMigrationActive"] = snapshot;
  }
  return HubResponse::json({{"command", command}, {"entitiesId", ids}});
}

HubResponse entities_status(SandboxState& s, HubRequest& req) {
  Json& p = s.pipeline(req.param("pipeline_id"));
  // Error states come from the "entityErrorStates" switch. They are laid over a copy for the
  // answer and never stored in the pipeline.
  Json errors = s.settings.value("entityErrorStates", Json::object());
  Json out = Json::array();
  for (const auto& e : p["entities"]) {
    std::string id = text_of(e["entityId"]);
    Json st = status_of(p, id);
    if (errors.contains(id)) st["errorState"] = errors[id];
    Json item = {{"entityId", id}, {"entityName", e.value("entityName", std::string())}};
    for (const auto& [k, v] : st.items()) item[k] = v;
    out.push_back(item);
  }
  return HubResponse::json(out);
}

HubResponse snapshot_status(SandboxState& s, HubRequest& req) {
  Json& p = s.pipeline(req.param("pipeline_id"));
  Json items = Json::array();
  for (const auto& e : p["entities"]) {
    std::string id = text_of(e["entityId"]);
    // Reading with get<bool> relies on status_of having created the flag as a boolean.
    bool running = status_of(p, id)["isMigrationActive"].get<bool>();
    items.push_back({{"entityId", id}, {"snapshotStatus", running ? "IN_PROGRESS" : "NOT_STARTED"}});
  }
  return HubResponse::json({{"pipelineId", p["pipelineId"]}, {"entities", items}});
}

Json default_audit() {
  // Answered by GET until audit settings are stored; this default is never written to the
  // pipeline.
  return {{"enabled", false}, {"targetAgentId", nullptr}, {"deepTraceAudit", false}, {"confirmTableCreation", false}};
}

// The target agent must be one of the pipeline's target agents.
HubResponse put_audit(SandboxState& s, HubRequest& req) {
  Json& p = s.pipeline(req.param("pipeline_id"));
  if (!req.json.is_object()) throw HubError(400, "Expected the audit settings as a JSON object");
  Json target = req.json.value("targetAgentId", Json(nullptr));
  if (!target.is_null()) {
    bool known = false;
    // The agent must match on both its id and its TARGET type; an agent with the same id but
    // another type does not count. A null or missing targetAgentId skips this check.
    for (const auto& a : p["agents"])
      known = known || (agent_id_of(a) == text_of(target) && a.value("agentType", std::string()) == "TARGET");
    if (!known) throw HubError(400, "Agent " + text_of(target) + " is not a target agent of the pipeline");
  }
  // The body replaces the stored settings as a whole. Members it leaves out are not filled from
  // the defaults, so a later GET answers exactly this body.
  p["transactionsAudit"] = req.json;
  return HubResponse::json(req.json);
}

}  // namespace

void add_sync_routes(Router& r) {
  const std::string base = "/pipelines/{pipeline_id}";
  r.add("GET", base + "/entities-status", entities_status);
  r.add("GET", base + "/snapshot-status", snapshot_status);
  r.add("PATCH", base + "/checkpoint", [](SandboxState& s, HubRequest& req) {
    // Only looks up the pipeline; nothing is stored or reset in the state.
    s.pipeline(req.param("pipeline_id"));
    return HubResponse::json({{"message", "Checkpoint reset"}});
  });
  r.add("POST", base + "/commands/sync/start", [](SandboxState& s, HubRequest& req) {
    Json& p = s.pipeline(req.param("pipeline_id"));
    return apply(p, named_entities(p, req), true, flag(req, "withSnapshot", false), "start");
  });
  r.add("POST", base + "/commands/sync/redo", [](SandboxState& s, HubRequest& req) {
    Json& p = s.pipeline(req.param("pipeline_id"));
    // Unlike start, redo runs a snapshot unless withSnapshot=false is sent.
    return apply(p, named_entities(p, req), true, flag(req, "withSnapshot", true), "redo");
  });
  r.add("POST", base + "/commands/sync/stop", [](SandboxState& s, HubRequest& req) {
    Json& p = s.pipeline(req.param("pipeline_id"));
    return apply(p, named_entities(p, req), false, false, "stop");
  });
  r.add("POST", base + "/commands/sync/one-time-snapshot", [](SandboxState& s, HubRequest& req) {
    Json& p = s.pipeline(req.param("pipeline_id"));
    auto ids = named_entities(p, req);
    // Only the migration flag is set; the sync flag of each entity keeps its value.
    for (const auto& id : ids) status_of(p, id)["isMigrationActive"] = true;
    return HubResponse::json({{"command", "one-time-snapshot"}, {"entitiesId", ids}});
  });
  r.add("POST", base + "/commands/sync/start-group", [](SandboxState& s, HubRequest& req) {
    Json& p = s.pipeline(req.param("pipeline_id"));
    return apply(p, group_entities(p, req), true, flag(req, "withSnapshot", false), "start-group");
  });
  r.add("POST", base + "/commands/sync/stop-group", [](SandboxState& s, HubRequest& req) {
    Json& p = s.pipeline(req.param("pipeline_id"));
    return apply(p, group_entities(p, req), false, false, "stop-group");
  });
  r.add("GET", base + "/transactions-audit", [](SandboxState& s, HubRequest& req) {
    Json& p = s.pipeline(req.param("pipeline_id"));
    return HubResponse::json(p.value("transactionsAudit", default_audit()));
  });
  r.add("PUT", base + "/transactions-audit", put_audit);
}

}  // namespace qv::sandbox
