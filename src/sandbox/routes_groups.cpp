// Entity groups of a pipeline.
#include <set>

#include "core/text.h"
#include "sandbox/router.h"
#include "sandbox/state.h"

namespace qv::sandbox {
namespace {

// Creates an empty "groups" array on first use, so callers can iterate or append without checking.
Json& groups_of(Json& pipeline) {
  if (!pipeline.contains("groups")) pipeline["groups"] = Json::array();
  return pipeline["groups"];
}

// The default group is not listed unless the "listDefaultGroup" switch is on.
HubResponse list_groups(SandboxState& s, HubRequest& req) {
  Json& p = s.pipeline(req.param("pipeline_id"));
  Json out = Json::array();
  // The default group is built fresh with fixed fields on each call and placed first; it is never
  // stored in the pipeline.
  if (s.settings.value("listDefaultGroup", false))
    out.push_back({{"groupId", "_default"}, {"name", "_default"}, {"description", "Default group"},
                   {"color", "#9e9e9eff"}});
  for (const auto& g : groups_of(p)) out.push_back(g);
  return HubResponse::json(out);
}

// Creates a group (empty or unknown groupId) or updates a known one.
HubResponse put_group(SandboxState& s, HubRequest& req) {
  Json& p = s.pipeline(req.param("pipeline_id"));
  if (!req.json.is_object()) throw HubError(400, "A group is a JSON object");
  std::string name = trim(req.json.value("name", std::string()));
  if (name.empty()) throw HubError(400, "A group needs a name");
  // text_of turns the id into text, so a numeric groupId matches a stored group with the same
  // digits.
  std::string id = text_of(req.json.value("groupId", Json(nullptr)));
  Json group = {{"groupId", id},
                {"name", name},
                {"description", req.json.value("description", std::string())},
                {"color", req.json.value("color", std::string("#4caf50ff"))}};
  // Only a non-empty id can match. A match is replaced whole, so a description or color left out
  // of the body falls back to its default.
  for (auto& g : groups_of(p))
    if (!id.empty() && g["groupId"] == id) {
      g = group;
      return HubResponse::json(g);
    }
  // An empty id or "_default" gets a fresh uuid, so no stored group takes the default group's id.
  // Any other unknown id is kept as sent.
  if (id.empty() || id == "_default") group["groupId"] = uuid4();
  groups_of(p).push_back(group);
  return HubResponse::json(group);
}

// Body: a list of entity ids. Either all are known and assigned, or nothing
// changes.
HubResponse assign_group(SandboxState& s, HubRequest& req) {
  Json& p = s.pipeline(req.param("pipeline_id"));
  const std::string& group_id = req.param("group_id");
  // "_default" is always accepted even though it is not stored in "groups".
  bool known = group_id == "_default";
  for (const auto& g : groups_of(p)) known = known || g["groupId"] == group_id;
  if (!known) throw HubError(404, "Group with id " + group_id + " not found");
  if (!req.json.is_array()) throw HubError(400, "Expected a list of entity ids");
  std::set<std::string> ids;
  // The set collapses duplicate ids, so ["a","a"] counts as one entity.
  for (const auto& id : req.json) ids.insert(text_of(id));
  std::set<std::string> found;
  // This pass only checks the ids. Any unknown id throws before the write loop below, so a failing
  // request changes no entity.
  for (const auto& e : p["entities"])
    if (ids.count(text_of(e["entityId"]))) found.insert(text_of(e["entityId"]));
  for (const auto& id : ids)
    if (!found.count(id)) throw HubError(400, "Entity with id " + id + " not found in the pipeline");
  for (auto& e : p["entities"])
    if (ids.count(text_of(e["entityId"]))) {
      // Assigning to "_default" removes the entity's groupId rather than storing "_default".
      if (group_id == "_default")
        e.erase("groupId");
      else
        e["groupId"] = group_id;
    }
  // "assigned" is the number of distinct ids in the body.
  return HubResponse::json({{"groupId", group_id}, {"assigned", ids.size()}});
}

}  // namespace

void add_group_routes(Router& r) {
  r.add("GET", "/pipelines/{pipeline_id}/config/groups", list_groups);
  r.add("PUT", "/pipelines/{pipeline_id}/config/groups", put_group);
  r.add("POST", "/pipelines/{pipeline_id}/config/groups/{group_id}/assign", assign_group);
}

}  // namespace qv::sandbox
