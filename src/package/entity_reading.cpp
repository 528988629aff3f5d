/*
 * Normalizes hub answers for pipeline entities, groups and scheduler jobs into plain JSON lists
 * and maps, and offers small readers over entity maps. Each fetch function calls the hub, hands
 * the answer to the matching reader, and logs a count. The group and job fetches turn a failed
 * call into an empty result with a warning, while the entity fetches let errors propagate.
 * cut_text shortens values placed in warning lines.
 */
#include "package/entity_reading.h"

#include "hub/entities_api.h"
#include "hub/groups_api.h"
#include "hub/scheduler_api.h"
#include "log/log.h"
#include "package/field_reading.h"

namespace qv::package {

// Example with limit 2 and "aéb": the bytes are a, C3, A9, b. The lead bytes a and C3 are counted,
// the loop stops at b, and "aé" is returned.
std::string cut_text(const Json& value, size_t limit) {
  std::string text = value.is_string() ? value.get<std::string>() : text_of(value);
  // Cut on a character boundary so that the warning stays valid UTF-8.
  size_t count = 0, i = 0;
  for (; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == limit) break;
      ++count;
    }
  }
  return text.substr(0, i);
}

// Two forms are accepted. The first is a list whose object items are taken as they are, or as
// their `entity` member when that is an object. The second is an object whose `entities` list
// gives its object items. Anything else is warned about and gives an empty list.
Json entities_from_answer(Json answer) {
  // Elements are moved out of the answer: a large pipeline is not copied.
  Json out = Json::array();
  if (answer.is_array()) {
    out.get_ref<Json::array_t&>().reserve(answer.size());
    for (auto& item : answer) {
      if (!item.is_object()) continue;
      auto it = item.find("entity");
      if (it != item.end() && it->is_object())
        out.push_back(std::move(*it));
      else
        out.push_back(std::move(item));
    }
    return out;
  }
  if (answer.is_object() && answer.contains("entities")) {
    Json& list = answer["entities"];
    if (list.is_array())
      for (auto& item : list)
        if (item.is_object()) out.push_back(std::move(item));
    return out;
  }
  log_warning("Unexpected entities response format: " + cut_text(answer));
  return out;
}

Json fetch_pipeline_entities(const HubSession& hub, const std::string& pipeline_id) {
  log_info("Fetching entities for pipeline " + pipeline_id);
  Json entities = entities_from_answer(get_pipeline_entities(hub, pipeline_id));
  log_info("Found " + std::to_string(entities.size()) + " entities in pipeline " + pipeline_id);
  return entities;
}

Json fetch_pipeline_entities_each(const HubSession& hub, const std::string& pipeline_id, const EntityVisitor& each) {
  log_info("Fetching entities for pipeline " + pipeline_id);
  Json kept = get_pipeline_entities_each(hub, pipeline_id, each);
  // A list result is returned as it is. Otherwise each normalized entity passes through `each`
  // here, and the visitor's results form the list.
  if (!kept.is_array()) {
    // Not a plain list: the other answer forms are read whole.
    Json entities = entities_from_answer(std::move(kept));
    kept = Json::array();
    for (auto& entity : entities) kept.push_back(each(std::move(entity)));
  }
  log_info("Found " + std::to_string(kept.size()) + " entities in pipeline " + pipeline_id);
  return kept;
}

// Keeps entityId and entityName plus, for each agent entity, only entityType.type and agentId. An
// agent entity with neither still yields an empty object, so the list keeps its length and order.
Json entity_essentials(const Json& entity) {
  Json out = Json::object();
  for (const char* key : {"entityId", "entityName"})
    if (entity.contains(key)) out[key] = entity[key];
  const Json& agents = member(entity, "agentEntities");
  if (!agents.is_array()) return out;
  Json kept = Json::array();
  for (const auto& a : agents) {
    Json agent = Json::object();
    const Json& kind = member(member(a, "entityType"), "type");
    if (!kind.is_null()) agent["entityType"] = Json{{"type", kind}};
    if (a.is_object() && a.contains("agentId")) agent["agentId"] = a["agentId"];
    kept.push_back(std::move(agent));
  }
  out["agentEntities"] = std::move(kept);
  return out;
}

// The pointers point into `entities`, which must outlive the map. An id seen twice maps to its
// last entity.
std::unordered_map<std::string, const Json*> build_entities_maps(const Json& entities) {
  std::unordered_map<std::string, const Json*> by_id;
  for (const auto& e : entities) {
    const Json& id = member(e, "entityId");
    if (id.is_null()) continue;
    by_id[text_of(id)] = &e;
  }
  return by_id;
}

std::pair<const Json*, const Json*> extract_source_and_target(const Json& entity) {
  const Json* source = nullptr;
  const Json* target = nullptr;
  const Json& agents = member(entity, "agentEntities");
  if (!agents.is_array()) return {nullptr, nullptr};
  for (const auto& a : agents) {
    const Json& kind = member(member(a, "entityType"), "type");
    if (!kind.is_string()) continue;
    // Only the first Source and the first Target count. A type that is not a string is skipped.
    if (!source && kind == "Source") source = &a;
    if (!target && kind == "Target") target = &a;
  }
  return {source, target};
}

std::string GroupMaps::name_of(const std::string& group_id) const {
  auto it = id_to_name.find(group_id);
  // An unknown id gives the id itself.
  return it == id_to_name.end() ? group_id : it->second;
}

GroupMaps groups_from_answer(const Json& answer) {
  GroupMaps maps;
  if (!answer.is_array()) return maps;
  for (const auto& g : answer) {
    if (!g.is_object()) continue;
    const Json& id = member(g, "groupId");
    // Groups without an id or a truthy name are skipped. When two groups share a name, the later
    // one wins in name_to_id and name_to_meta.
    if (id.is_null() || !truthy(member(g, "name"))) continue;
    const std::string gid = text_of(id);
    const std::string name = text_of(g["name"]);
    maps.id_to_name[gid] = name;
    maps.name_to_id[name] = gid;
    Json meta = Json::object();
    meta["id"] = gid;
    const Json& description = member(g, "description");
    // A null description becomes "", while a null color is kept as null.
    meta["description"] = description.is_null() ? Json("") : description;
    meta["color"] = member(g, "color");
    maps.name_to_meta[name] = std::move(meta);
  }
  return maps;
}

GroupMaps fetch_groups_map(const HubSession& hub, const std::string& pipeline_id) {
  GroupMaps maps;
  try {
    maps = groups_from_answer(list_groups(hub, pipeline_id));
  } catch (const std::exception& e) {
    log_warning("Failed to fetch groups for pipeline " + pipeline_id + ": " + e.what());
    // A failed call gives empty maps and skips the discovery log.
    return GroupMaps{};
  }
  Json ids = Json::object();
  for (const auto& [id, name] : maps.id_to_name) ids[id] = name;
  log_info("Discovered " + std::to_string(maps.id_to_name.size()) + " groups for pipeline " + pipeline_id + ": " +
           to_json_text(ids));
  return maps;
}

Json jobs_from_answer(const Json& answer) {
  Json jobs = Json::array();
  if (answer.is_array()) {
    for (const auto& j : answer)
      if (j.is_object()) jobs.push_back(j);
    return jobs;
  }
  // An object answer must hold an `items` list. In both forms, items that are not objects are
  // dropped.
  if (answer.is_object()) {
    const Json& items = member(answer, "items");
    if (!items.is_array()) {
      log_warning("Unexpected Horlo jobs response format: missing 'items' list in " + cut_text(answer));
      return jobs;
    }
    for (const auto& j : items)
      if (j.is_object()) jobs.push_back(j);
    return jobs;
  }
  log_warning("Unexpected Horlo jobs response format: " + cut_text(answer));
  return jobs;
}

Json fetch_pipeline_jobs(const SchedulerSession& scheduler, const std::string& pipeline_id) {
  Json jobs = Json::array();
  try {
    jobs = jobs_from_answer(get_pipeline_jobs(scheduler, pipeline_id, 1000));
  } catch (const std::exception& e) {
    log_warning("Failed to fetch Horlo jobs for pipeline " + pipeline_id + ": " + e.what());
    // A failed call is logged and yields an empty list.
    return Json::array();
  }
  log_info("Fetched " + std::to_string(jobs.size()) + " Horlo jobs for pipeline " + pipeline_id);
  return jobs;
}

}  // namespace qv::package
