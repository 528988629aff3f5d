// Entity groups of a run: finding or creating the groups a document names,
// the group of each entity, and the memberships re-asserted after creation.
#include <fmt/format.h>

#include <algorithm>
#include <random>

#include "core/errors.h"
#include "core/secrets.h"
#include "core/text.h"
#include "engine/column_shaping.h"
#include "engine/driver_state.h"
#include "engine/entity_groups.h"
#include "engine/pending_steps.h"
#include "hub/entities_api.h"
#include "hub/groups_api.h"
#include "log/log.h"

namespace qv {
namespace {

// The type of a JSON answer under the names the hub's clients use.
std::string answer_type_name(const Json& v) {
  // Objects are checked before arrays and integers before other numbers, so an integer reports
  // "int" and only non-integer numbers report "float"; null and any other kind fall through to
  // "NoneType".
  if (v.is_object()) return "dict";
  if (v.is_array()) return "list";
  if (v.is_string()) return "str";
  if (v.is_boolean()) return "bool";
  if (v.is_number_integer()) return "int";
  if (v.is_number()) return "float";
  return "NoneType";
}

// Yields nothing when the settings are not an object, lack the key or hold null there; any other
// value, including a number, is passed through scalar_text, so a description or color need not be
// written as a string.
std::optional<std::string> text_setting(const Json& settings, const char* key) {
  if (!settings.is_object() || !settings.contains(key) || settings[key].is_null()) return std::nullopt;
  return scalar_text(settings[key]);
}

// The root `groups` section's settings for one group name (null when none).
Json group_settings(const Json& document, const std::string& name) {
  // A missing or non-object `groups` section, or a name whose entry is not an object, gives a null
  // Json, which text_setting then reads as having no settings.
  if (!document.is_object() || !document.contains("groups") || !document["groups"].is_object()) return Json();
  const Json& groups = document["groups"];
  return groups.contains(name) && groups[name].is_object() ? groups[name] : Json();
}

// Only a lookup that actually created a group is counted; an existing or planned group leaves
// created false and adds nothing to groups_created.
void count_created(const DriverRun& run, const GroupLookup& lookup) {
  if (lookup.created) count(run.req.progress, &RunProgress::groups_created);
}

}  // namespace

// Each thread has one engine, seeded once from random_device. Each channel is drawn from 0 to 255
// and printed as two lowercase hex digits, followed by a fixed ff alpha: for example, 18, 171 and
// 255 give #12abffff.
std::string random_group_color() {
  static thread_local std::mt19937 engine{std::random_device{}()};
  std::uniform_int_distribution<int> channel(0, 255);
  const int r = channel(engine), g = channel(engine), b = channel(engine);
  return fmt::format("#{:02x}{:02x}{:02x}ff", r, g, b);
}

// Searches the pipeline's groups for the trimmed name and returns the first match's groupId. In a
// plan run it returns the plan's id instead of creating a group; otherwise it creates one. Any
// failure, including an exception from a hub call, returns a default-constructed GroupLookup, so
// created is never set on failure.
GroupLookup find_or_create_group(const HubSession& hub, const std::string& pipeline_id, const std::string& name,
                                 const std::optional<std::string>& description,
                                 const std::optional<std::string>& color, RunPlan* plan) {
  GroupLookup out;
  // This comparison happens before trimming, so only an exact kDefaultGroup returns here; a name
  // that is blank only after trimming is caught just below.
  if (name.empty() || name == kDefaultGroup) return out;
  const std::string group_name = trim(name);
  if (group_name.empty()) {
    log_info("Empty group name provided, using default group");
    return out;
  }
  try {
    Json groups = list_groups(hub, pipeline_id);
    // A non-array answer is treated as an empty group list, so the code goes on to create the
    // group instead of failing.
    if (!groups.is_array()) {
      log_warning("Unexpected response type for groups endpoint: " + answer_type_name(groups) +
                  ". Cannot check for existing groups; will attempt to create.");
      groups = Json::array();
    }
    for (const auto& group : groups) {
      // The match is exact on the trimmed name, entries that are not objects or have no name are
      // skipped, and if names repeat the first match wins.
      if (!group.is_object() || group.value("name", Json()) != Json(group_name)) continue;
      out.id = scalar_text(group.value("groupId", Json()));
      log_info(fmt::format("Found existing group '{}' with ID: {}", group_name, out.id));
      return out;
    }
    // Nothing is created in a plan run: the id comes from the plan and created stays false.
    if (plan) {
      out.id = plan->planned_group_id(group_name);
      log_info(fmt::format("Plan: group '{}' would be created", group_name));
      return out;
    }
    log_info("Creating new group: " + group_name);
    // The description defaults to empty text and the color to a fresh random color when none is
    // given.
    const Json answer = create_entity_group(hub, pipeline_id, group_name, description.value_or(""),
                                            color.value_or(random_group_color()));
    // Success needs an object answer with a non-null groupId; any other answer is logged and falls
    // through to the empty result.
    if (answer.is_object() && answer.contains("groupId") && !answer["groupId"].is_null()) {
      out.id = scalar_text(answer["groupId"]);
      out.created = true;
      log_info(fmt::format("Successfully created group '{}' with ID: {}", group_name, out.id));
      return out;
    }
    log_error(fmt::format("Failed to create group '{}': Unexpected response format", group_name));
  } catch (const std::exception& e) {
    log_warning(fmt::format("Error in create_group for '{}': {}", group_name, e.what()));
  }
  return GroupLookup{};
}

std::string create_group(const HubSession& hub, const std::string& pipeline_id, const std::string& name,
                         const std::optional<std::string>& description, const std::optional<std::string>& color) {
  // Keeps only the id and drops the created flag; no plan is passed.
  return find_or_create_group(hub, pipeline_id, name, description, color).id;
}

bool put_entities_in_group(const HubSession& hub, const std::string& pipeline_id, const std::string& group_id,
                           const std::vector<std::string>& entity_ids) {
  // An empty id list is refused before the group id is looked at, and both refusals return false
  // without calling the hub.
  if (entity_ids.empty()) {
    log_warning("No entity IDs provided for group assignment");
    return false;
  }
  if (group_id.empty() || group_id == kDefaultGroup) return false;
  // An exception from the hub is logged and turned into false, so callers decide for themselves
  // whether a failure is fatal.
  try {
    assign_entities_to_group(hub, pipeline_id, group_id, entity_ids);
    log_info(fmt::format("Successfully assigned {} entities to group {}", entity_ids.size(), group_id));
    return true;
  } catch (const std::exception& e) {
    log_error("Failed to assign entities to group " + group_id);
    log_error(std::string("Error details: ") + e.what());
    return false;
  }
}

// Every configured name gets an entry in group_map: its found, created or planned id, or
// kDefaultGroup when the lookup fails. A name mapped to kDefaultGroup is tried again by
// resolve_entity_group and skipped by members_by_group.
void create_configured_groups(DriverRun& run) {
  for (const auto& name : run.group_names) {
    const Json settings = group_settings(run.req.configuration, name);
    const GroupLookup lookup = find_or_create_group(run.req.hub, run.req.pipeline_id, name,
                                                    text_setting(settings, "description"),
                                                    text_setting(settings, "color"), run.req.plan.get());
    count_created(run, lookup);
    if (!lookup.id.empty() && lookup.id != kDefaultGroup) {
      run.group_map[name] = lookup.id;
      log_info(fmt::format("Created/retrieved group '{}' with ID: {}", name, lookup.id));
    } else {
      log_warning(fmt::format("Failed to create/retrieve group '{}'. Using default group.", name));
      run.group_map[name] = kDefaultGroup;
    }
  }
}

std::string resolve_entity_group(DriverRun& run, const Json& entry) {
  const Json value = entry.is_object() ? entry.value("groupId", Json()) : Json();
  // A missing or null groupId, and a value that is blank or kDefaultGroup after trimming, all give
  // kDefaultGroup without a hub call.
  if (value.is_null()) return kDefaultGroup;
  const std::string requested = trim(scalar_text(value));
  if (requested.empty() || requested == kDefaultGroup) return kDefaultGroup;
  std::string group_id = kDefaultGroup;
  // A name already mapped to a real id is reused. Otherwise the lookup runs again, and only a
  // result other than kDefaultGroup is stored for the next entity.
  if (run.group_map.contains(requested) && run.group_map[requested] != Json(kDefaultGroup)) {
    group_id = run.group_map[requested].get<std::string>();
  } else {
    const GroupLookup lookup =
        find_or_create_group(run.req.hub, run.req.pipeline_id, requested, std::nullopt, std::nullopt, run.req.plan.get());
    count_created(run, lookup);
    group_id = lookup.id;
    if (group_id != kDefaultGroup) run.group_map[requested] = group_id;
  }
  if (group_id != kDefaultGroup)
    log_info(fmt::format("Using group '{}' with ID: {}", requested, group_id));
  else
    log_warning(fmt::format("Could not use group '{}'. Using default group.", requested));
  return group_id;
}

namespace {

struct GroupMembers {
  std::string group;
  std::vector<std::string> ids;
  bool holds_sent = false;  // holds an entity this run sent (or the run sends all)
};

// Entity ids of the pipeline per group id, groups in the order first met.
std::vector<GroupMembers> members_by_group(const DriverRun& run, const Json& listing) {
  std::vector<GroupMembers> groups;
  if (!listing.is_array()) return groups;
  for (const auto& item : listing) {
    if (!item.is_object() || !item.contains("entity") || !item["entity"].is_object()) continue;
    const Json& entity = item["entity"];
    if (!entity.contains("entityId") || entity["entityId"].is_null()) continue;
    // An entity without a groupId counts as default and is skipped.
    std::string group = entity.contains("groupId") && !entity["groupId"].is_null()
                            ? scalar_text(entity["groupId"])
                            : std::string(kDefaultGroup);
    if (group.empty() || group == kDefaultGroup) continue;
    // A groupId that is a key of group_map is replaced by its mapped id, and the entity is dropped
    // if that id is kDefaultGroup.
    if (run.group_map.contains(group) && run.group_map[group].is_string())
      group = run.group_map[group].get<std::string>();
    if (group == kDefaultGroup) continue;
    // The linear search keeps groups in the order they are first met, at the cost of one scan per
    // entity.
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.group == group; });
    if (it == groups.end()) it = groups.insert(groups.end(), GroupMembers{group, {}, false});
    it->ids.push_back(scalar_text(entity["entityId"]));
    // One member whose entityName passes the send_only selection is enough to mark the whole
    // group.
    if (selected(run.req.send_only, scalar_text(entity.value("entityName", Json())))) it->holds_sent = true;
  }
  return groups;
}

}  // namespace

// Re-reads the pipeline's entity references and re-asserts each group's full member list, not only
// the sent entities, for every group holding at least one sent entity. With skip_errors false, a
// failed assignment throws Error, which the catch below logs and rethrows; with skip_errors true,
// failures are logged and the loop goes on.
void assign_entities_to_groups(DriverRun& run) {
  const CreateEntitiesRequest& req = run.req;
  try {
    const Json listing = get_pipeline_entity_refs(req.hub, req.pipeline_id);
    for (const auto& [group_id, ids, holds_sent] : members_by_group(run, listing)) {
      if (!holds_sent) continue;  // a limited run leaves groups it sent nothing to as they are
      log_info(fmt::format("Assigning {} entities to group ID: {}", ids.size(), group_id));
      if (put_entities_in_group(req.hub, req.pipeline_id, group_id, ids)) {
        log_info(fmt::format("Successfully assigned {} entities to group {}", ids.size(), group_id));
      } else if (!req.skip_errors) {
        throw Error("Failed to assign entities to group " + group_id);
      }
    }
  } catch (const std::exception& e) {
    log_error(std::string("Error during group assignment: ") + e.what());
    // With skip_errors true, an exception from the listing call ends the whole pass after it is
    // logged.
    if (!req.skip_errors) throw;
  }
}

}  // namespace qv
