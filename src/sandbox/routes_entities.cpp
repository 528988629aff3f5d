// Entities of a pipeline: storing (upsert), listing, reading and deleting.
#include <optional>
#include <set>
#include <unordered_map>

#include "core/text.h"
#include "sandbox/router.h"
#include "sandbox/state.h"

namespace qv::sandbox {
namespace {

// Checks one entity of a PUT; throws 400 naming what is wrong.
void check_entity(const Json& e, size_t index, const std::set<std::string>& agent_ids) {
  std::string where = "Entity #" + std::to_string(index + 1);
  if (!e.is_object()) throw HubError(400, where + " is not an object");
  if (!e.contains("entityName") || !e["entityName"].is_string() ||
      trim(e["entityName"].get<std::string>()).empty())
    throw HubError(400, where + " has no entityName");
  where = "Entity '" + e["entityName"].get<std::string>() + "'";
  if (!e.contains("agentEntities") || !e["agentEntities"].is_array() || e["agentEntities"].empty())
    throw HubError(400, where + " has no agentEntities");
  for (const auto& ae : e["agentEntities"]) {
    if (!ae.is_object()) throw HubError(400, where + " has an agent entity that is not an object");
    std::string agent_id = text_of(ae.value("agentId", Json(nullptr)));
    if (!agent_id.empty() && !agent_ids.count(agent_id))
      throw HubError(400, where + " refers to agent " + agent_id + ", which is not in the pipeline");
  }
}

// With the "mirrorFilterColumnType" switch, filter clause columns sent with
// `dataType` only are stored with the same value under `type` as well.
void mirror_filter_types(Json& agent_entity) {
  if (!agent_entity.contains("entityType") || !agent_entity["entityType"].is_object()) return;
  for (const char* key : {"filter", "snapshotDeleteFilter"}) {
    if (!agent_entity["entityType"].contains(key)) continue;
    Json& f = agent_entity["entityType"][key];
    if (!f.is_object() || !f.contains("clauses") || !f["clauses"].is_array()) continue;
    for (auto& clause : f["clauses"]) {
      if (!clause.is_object() || !clause.contains("column") || !clause["column"].is_object()) continue;
      Json& column = clause["column"];
      if (column.contains("dataType") && !column.contains("type")) column["type"] = column["dataType"];
    }
  }
}

HubResponse put_entities(SandboxState& s, HubRequest& req) {
  Json& p = s.pipeline(req.param("pipeline_id"));
  if (!req.json.is_object() || !req.json.contains("entities") || !req.json["entities"].is_array())
    throw HubError(400, "Expected a body {\"entities\": [...]}");
  std::set<std::string> agent_ids;
  for (const auto& a : p["agents"]) agent_ids.insert(agent_id_of(a));
  const Json& incoming = req.json["entities"];
  for (size_t i = 0; i < incoming.size(); ++i) check_entity(incoming[i], i, agent_ids);

  bool reject_names = s.settings.value("entityNameConflict", std::string("replace")) == "reject";
  bool mirror_types = s.settings.value("mirrorFilterColumnType", false);
  Json& stored = p["entities"];
  // Indexes of the stored entities by id and by name (the last one wins, as a
  // scan from the front would find it).
  std::unordered_map<std::string, size_t> by_id, by_name;
  for (size_t i = 0; i < stored.size(); ++i) {
    by_id[text_of(stored[i]["entityId"])] = i;
    if (stored[i]["entityName"].is_string()) by_name[stored[i]["entityName"].get<std::string>()] = i;
  }
  // A refused request changes nothing: conflicts are found before any change.
  if (reject_names) {
    std::set<std::string> seen;
    for (const auto& e : incoming) {
      std::string id = text_of(e.value("entityId", Json(nullptr)));
      const std::string name = e["entityName"].get<std::string>();
      bool known_id = !id.empty() && by_id.count(id);
      if (!known_id && (by_name.count(name) || seen.count(name)))
        throw HubError(409, "An entity named '" + name + "' already exists in the pipeline");
      seen.insert(name);
    }
  }
  // The answer's text is written as each entity is stored: the same bytes as
  // serializing the list, without a second copy of every entity.
  std::string answer = "[";
  for (Json e : incoming) {
    std::string id = text_of(e.value("entityId", Json(nullptr)));
    const std::string name = e["entityName"].get<std::string>();
    std::optional<size_t> slot;
    if (auto it = by_id.find(id); !id.empty() && it != by_id.end()) {
      slot = it->second;
    } else if (auto nt = by_name.find(name); nt != by_name.end()) {
      slot = nt->second;
      id = text_of(stored[*slot]["entityId"]);
    }
    if (id.empty()) id = uuid4();
    e["entityId"] = id;
    for (auto& ae : e["agentEntities"]) {
      if (ae.contains("entityId") && text_of(ae["entityId"]).empty()) ae["entityId"] = id;
      if (ae.contains("agentEntityId") && text_of(ae["agentEntityId"]).empty())
        ae["agentEntityId"] = uuid4();
      if (mirror_types) mirror_filter_types(ae);
    }
    if (answer.size() > 1) answer += ',';
    answer += to_json_text(e);
    if (slot) {
      stored[*slot] = std::move(e);
    } else {
      slot = stored.size();
      stored.push_back(std::move(e));
    }
    by_id[id] = *slot;
    by_name[name] = *slot;
  }
  answer += ']';
  return HubResponse::json_text(std::move(answer));
}

// Answer forms through the "entitiesListForm" switch: "wrapped" (default,
// [{"entity": ...}]), "bare" ([entity, ...]) or "map" ({"entities": [...]}).
HubResponse list_entities(SandboxState& s, HubRequest& req) {
  Json& p = s.pipeline(req.param("pipeline_id"));
  std::string form = s.settings.value("entitiesListForm", std::string("wrapped"));
  if (form == "bare") return HubResponse::json(p["entities"]);
  if (form == "map") return HubResponse::json({{"entities", p["entities"]}});
  // Written entity by entity: the same bytes as a list of {"entity": ...}
  // maps, without copying every stored entity into it first.
  std::string out = "[";
  for (const auto& e : p["entities"]) {
    if (out.size() > 1) out += ',';
    out += "{\"entity\":" + to_json_text(e) + "}";
  }
  out += ']';
  return HubResponse::json_text(std::move(out));
}

HubResponse get_entity(SandboxState& s, HubRequest& req) {
  Json& p = s.pipeline(req.param("pipeline_id"));
  for (const auto& e : p["entities"])
    if (text_of(e["entityId"]) == req.param("entity_id")) return HubResponse::json({{"entity", e}});
  throw HubError(404, "Entity with id " + req.param("entity_id") + " not found");
}

HubResponse delete_entities(SandboxState& s, HubRequest& req) {
  Json& p = s.pipeline(req.param("pipeline_id"));
  if (!req.json.is_object() || !req.json.contains("entitiesId") || !req.json["entitiesId"].is_array())
    throw HubError(400, "Expected a body {\"entitiesId\": [...]}");
  std::set<std::string> ids;
  for (const auto& id : req.json["entitiesId"]) ids.insert(text_of(id));
  Json kept = Json::array();
  Json removed = Json::array();
  for (const auto& e : p["entities"])
    (ids.count(text_of(e["entityId"])) ? removed : kept).push_back(e);
  p["entities"] = kept;
  Json removed_ids = Json::array();
  for (const auto& e : removed) removed_ids.push_back(e["entityId"]);
  return HubResponse::json({{"deleted", removed_ids}});
}

}  // namespace

void add_entity_routes(Router& r) {
  r.add("PUT", "/pipelines/{pipeline_id}/config/entities", put_entities);
  r.add("DELETE", "/pipelines/{pipeline_id}/config/entities", delete_entities);
  r.add("GET", "/pipelines/{pipeline_id}/entities", list_entities);
  r.add("GET", "/pipelines/{pipeline_id}/entities/{entity_id}", get_entity);
}

}  // namespace qv::sandbox
