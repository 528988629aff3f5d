// Comparing a plan with the pipeline, as the export reads both.
#include "package/plan_comparison.h"

#include <fmt/format.h>

#include <functional>
#include <map>
#include <set>
#include <unordered_map>

#include "core/text.h"
#include "package/entity_reading.h"
#include "package/schema_building.h"
#include "engine/column_shaping.h"

namespace qv::package {

// These strings are also the count keys in plan_document and the statuses that plan_summary_lines
// and only_changes_settings compare against, so they must stay in step.
const char* status_text(EntityStatus status) {
  switch (status) {
    case EntityStatus::New: return "new";
    case EntityStatus::Changed: return "changed";
    case EntityStatus::Unchanged: return "unchanged";
    case EntityStatus::OnlyInHub: return "only in the hub";
  }
  // Reached only for a value outside the four enumerators.
  return "";
}

namespace {

std::string name_of(const Json& entity) {
  // A non-object or an entity without entityName gives "". compare_with_pipeline skips such
  // entities on the hub side but still lists them on the plan side.
  return entity.is_object() && entity.contains("entityName") ? scalar_text(entity["entityName"]) : std::string();
}

// Group maps that know the names of the given ids.
GroupMaps groups_naming(const std::function<std::string(const std::string&)>& group_name,
                        const Json& entity) {
  GroupMaps maps;
  // Only the entity's own group id is looked up. An id whose name comes back "" leaves the map
  // empty, so the model sees no name for that group.
  if (entity.contains("groupId") && !entity["groupId"].is_null()) {
    const std::string id = scalar_text(entity["groupId"]);
    const std::string name = group_name(id);
    if (!name.empty()) maps.id_to_name[id] = name;
  }
  return maps;
}

}  // namespace

// The entity goes through the same add_entity_to_model the export uses, on a fresh model, and the
// records are then flattened. For example, schema "SRC" with entry key "ORDERS" gives the key
// "SRC.ORDERS".
Json entity_as_exported(const Json& entity, const std::function<std::string(const std::string&)>& group_name) {
  TemplateModel model;
  add_entity_to_model(model, entity, groups_naming(group_name, entity));
  Json out = Json::object();
  for (const auto& [schema, record] : model.records())
    for (const auto& [key, entry] : record.entries()) {
      Json copy = entry;
      // Copying the record's target into each entry makes a change of target schema show up as a
      // differing "target" member.
      copy["target"] = record.target;
      out[schema + "." + key] = std::move(copy);
    }
  return out;
}

std::vector<std::string> differing_members(const Json& planned, const Json& current) {
  std::vector<std::string> members;
  std::set<std::string> tables;
  for (const auto& [key, value] : planned.items()) tables.insert(key);
  for (const auto& [key, value] : current.items()) tables.insert(key);
  // Keys are prefixed only when the two sides hold more than one table key between them. With just
  // "SRC.ORDERS", a column change gives "columns"; with "SRC.ORDERS" and "SRC.ITEMS" it gives
  // "SRC.ORDERS.columns".
  const bool prefixed = tables.size() > 1;
  // The shared null stands in for missing keys, so a missing member and a member that is null
  // compare equal and do not count.
  static const Json none;
  for (const auto& table : tables) {
    const Json& a = planned.contains(table) ? planned[table] : none;
    const Json& b = current.contains(table) ? current[table] : none;
    // A table present on only one side is reported whole by its key, without member detail.
    if (a.is_null() || b.is_null()) {
      members.push_back(table);
      continue;
    }
    std::set<std::string> keys;
    for (const auto& [key, value] : a.items()) keys.insert(key);
    for (const auto& [key, value] : b.items()) keys.insert(key);
    for (const auto& key : keys) {
      const Json& x = a.contains(key) ? a[key] : none;
      const Json& y = b.contains(key) ? b[key] : none;
      if (x != y) members.push_back(prefixed ? table + "." + key : key);
    }
  }
  return members;
}

std::vector<EntityComparison> compare_with_pipeline(const HubSession& hub, const std::string& pipeline_id,
                                                    const RunPlan& plan, bool list_hub_only) {
  const GroupMaps groups = fetch_groups_map(hub, pipeline_id);
  // hub_group names ids from the pipeline's groups.
  const auto hub_group = [&](const std::string& id) {
    auto it = groups.id_to_name.find(id);
    return it == groups.id_to_name.end() ? std::string() : it->second;
  };
  // planned_group prefers the plan's name and falls back to the hub's, so a group the plan would
  // rename or create is compared under the plan's name.
  const auto planned_group = [&](const std::string& id) {
    const std::string planned = plan.planned_group_name(id);
    return planned.empty() ? hub_group(id) : planned;
  };
  // Only the exported form of each current entity is kept.
  std::unordered_map<std::string, Json> current;
  std::vector<std::string> current_order;
  fetch_pipeline_entities_each(hub, pipeline_id, [&](Json entity) {
    const std::string name = name_of(entity);
    // The first entity seen with a name wins; later entities with the same name and nameless ones
    // are ignored. current_order keeps the hub's order for the hub-only listing.
    if (!name.empty() && !current.count(name)) {
      current.emplace(name, entity_as_exported(entity, hub_group));
      current_order.push_back(name);
    }
    return Json();
  });
  std::vector<EntityComparison> out;
  std::set<std::string> planned_names;
  for (const auto& entity : plan.entities) {
    // A planned entity with no current match keeps the default status New and no members.
    EntityComparison c;
    c.name = name_of(entity);
    // Duplicate planned names are each compared separately, and a nameless planned entity adds ""
    // to this set.
    planned_names.insert(c.name);
    auto it = current.find(c.name);
    if (it != current.end()) {
      c.members = differing_members(entity_as_exported(entity, planned_group), it->second);
      c.status = c.members.empty() ? EntityStatus::Unchanged : EntityStatus::Changed;
    }
    out.push_back(std::move(c));
  }
  // Hub-only entities are appended after every planned entity, in the hub's order.
  if (list_hub_only)
    for (const auto& name : current_order)
      if (!planned_names.count(name)) out.push_back({name, EntityStatus::OnlyInHub, {}});
  return out;
}

// Unchanged and OnlyInHub entries are excluded, so a limited run never sends an entity the plan
// lacks.
std::set<std::string> names_to_send(const std::vector<EntityComparison>& comparisons) {
  std::set<std::string> names;
  for (const auto& c : comparisons)
    if (c.status == EntityStatus::New || c.status == EntityStatus::Changed) names.insert(c.name);
  return names;
}

Json plan_document(const RunPlan& plan, const std::vector<EntityComparison>& comparisons) {
  Json entities = Json::array();
  // All four keys are seeded at zero so each is present in the output, which plan_summary_lines
  // reads with get<int>.
  std::map<std::string, int> counts{{"new", 0}, {"changed", 0}, {"unchanged", 0}, {"only in the hub", 0}};
  for (const auto& c : comparisons) {
    entities.push_back({{"name", c.name}, {"status", status_text(c.status)}, {"members", c.members}});
    ++counts[status_text(c.status)];
  }
  Json count_map = Json::object();
  for (const char* key : {"new", "changed", "unchanged", "only in the hub"}) count_map[key] = counts[key];
  return Json{{"entities", std::move(entities)}, {"counts", std::move(count_map)},
              {"tables", plan.tables},           {"groups", plan.groups},
              {"functions", plan.functions},     {"partitions", plan.partitions},
              {"schedules", plan.schedules}};
}

std::vector<std::string> plan_summary_lines(const Json& document) {
  std::vector<std::string> lines;
  // Expects the shape that plan_document writes, with all four count keys present.
  const Json& counts = document["counts"];
  lines.push_back(fmt::format("Entities: {} new, {} changed, {} unchanged, {} only in the hub",
                              counts["new"].get<int>(), counts["changed"].get<int>(),
                              counts["unchanged"].get<int>(), counts["only in the hub"].get<int>()));
  for (const auto& e : document["entities"]) {
    const std::string status = e["status"].get<std::string>();
    // Unchanged entities appear only in the counts line, not as lines of their own.
    if (status == "unchanged") continue;
    std::string line = fmt::format("  {} {}", status, e["name"].get<std::string>());
    if (!e["members"].empty()) line += " (" + join(e["members"].get<std::vector<std::string>>(), ", ") + ")";
    lines.push_back(std::move(line));
  }
  const auto listed = [&](const char* key, const char* label) {
    const Json& values = document[key];
    // An empty list adds no line.
    if (!values.empty()) lines.push_back(fmt::format("{}: {}", label, join(values.get<std::vector<std::string>>(), ", ")));
  };
  listed("tables", "Target tables to create");
  listed("groups", "Groups to create");
  listed("functions", "Functions to compile");
  listed("partitions", "Logical partitions to compute");
  int new_jobs = 0, existing_jobs = 0;
  // A schedule without "exists" counts as one to create.
  for (const auto& s : document["schedules"]) (s.value("exists", false) ? existing_jobs : new_jobs)++;
  if (new_jobs + existing_jobs > 0)
    lines.push_back(fmt::format("Schedules: {} to create, {} already there", new_jobs, existing_jobs));
  return lines;
}

}  // namespace qv::package
