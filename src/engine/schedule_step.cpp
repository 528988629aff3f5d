// The driver's last step: the schedules the schema section declares, at the
// entity, group and pipeline level, for the entities the pipeline now holds.
#include <fmt/format.h>

#include <set>
#include <unordered_map>

#include "core/secrets.h"
#include "core/text.h"
#include "engine/column_shaping.h"
#include "engine/driver_state.h"
#include "engine/pending_steps.h"
#include "engine/schedules.h"
#include "hub/entities_api.h"
#include "log/log.h"

namespace qv {
namespace {

// The section of the source schema as the schedule step finds it: in the
// `schemas` map when non-empty, else among the map-valued root keys; the
// root key of that name when neither holds it.
const Json& schedule_section(const Json& document, const std::string& source_schema) {
  static const Json empty = Json::object();
  if (!document.is_object()) return empty;
  const bool nested = document.contains("schemas") && document["schemas"].is_object() && !document["schemas"].empty();
  const Json& sections = nested ? document["schemas"] : document;
  if (sections.contains(source_schema) && sections[source_schema].is_object() && !sections[source_schema].empty())
    return sections[source_schema];
  std::vector<std::string> keys;
  for (auto it = sections.begin(); it != sections.end(); ++it)
    if (nested || it.value().is_object()) keys.push_back(it.key());
  log_debug(fmt::format("Schema '{}' not found in schemas_dict keys: {}", source_schema, join(keys, ", ")));
  return document.contains(source_schema) && document[source_schema].is_object() ? document[source_schema] : empty;
}

const Json& custom_entries(const Json& section) {
  static const Json empty = Json::object();
  if (!section.contains("tables") || !section["tables"].is_object()) return empty;
  const Json& tables = section["tables"];
  return tables.contains("custom") && tables["custom"].is_object() ? tables["custom"] : empty;
}

bool declares_schedules(const Json& section) {
  if (section.contains("schedules")) return true;
  if (section.contains("group_schedules")) {
    const Json& g = section["group_schedules"];
    if (g.is_array() && !g.empty()) return true;
    if (g.is_object())
      for (const auto& value : g)
        if (value.is_array() && !value.empty()) return true;
  }
  for (const auto& entry : custom_entries(section))
    if (entry.is_object() && entry.contains("schedules")) return true;
  return false;
}

// Entity ids by the part of the entity name after its first "." (a later
// entity of the same key wins).
std::unordered_map<std::string, std::string> entity_ids_by_key(const Json& listing) {
  std::unordered_map<std::string, std::string> ids;
  for (const auto& item : listing) {
    if (!item.is_object() || !item.contains("entity") || !item["entity"].is_object()) continue;
    const Json& entity = item["entity"];
    if (!entity.contains("entityId") || !entity.contains("entityName")) continue;
    const std::string name = scalar_text(entity["entityName"]);
    const std::string id = scalar_text(entity["entityId"]);
    const auto dot = name.find('.');
    ids[dot == std::string::npos ? name : name.substr(dot + 1)] = id;
    log_info(fmt::format("Found entity: {} (ID: {})", name, id));
  }
  return ids;
}

// The part of an entity name after its first ".".
std::string entity_key_of(const std::string& name) {
  const auto dot = name.find('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

// A plan's entities stand in for the ones the run would create.
void add_planned_entities(std::unordered_map<std::string, std::string>& ids, const RunPlan& plan) {
  for (const auto& entity : plan.entities) {
    const std::string key = entity_key_of(scalar_text(entity.value("entityName", Json())));
    if (!ids.count(key)) ids[key] = "(new entity " + key + ")";
  }
}

// Keys of the entities a limited run sends.
std::set<std::string> selected_keys(const std::set<std::string>& names) {
  std::set<std::string> keys;
  for (const auto& name : names) keys.insert(entity_key_of(name));
  return keys;
}

void group_level(ScheduleRun& schedules, const Json& section, const Json& group_map) {
  try {
    log_info("Creating group-level schedules...");
    const Json prepared = prepare_group_schedules(section["group_schedules"], group_map);
    if (prepared.empty()) {
      log_debug("No valid group schedules to create after resolving targets");
      return;
    }
    create_group_schedules(schedules, prepared);
  } catch (const std::exception& e) {
    log_error(std::string("Error creating group-level schedules: ") + e.what());
  }
}

void schedule_step(DriverRun& run) {
  const CreateEntitiesRequest& req = run.req;
  const Json& section = schedule_section(req.configuration, req.source_schema);
  if (!declares_schedules(section)) {
    log_debug("No schedules defined in YAML config, skipping schedule creation");
    return;
  }
  log_info("Creating schedules for current schema...");
  // Only what identifies each entity is read and logged: the whole listing
  // is megabytes for a large pipeline.
  const Json listing = get_pipeline_entity_refs(req.hub, req.pipeline_id);
  log_info("Retrieved the following entities: " + masked_json_text(listing));
  if ((!listing.is_array() || listing.empty()) && !req.plan) {
    log_warning("Unexpected response when fetching entities: " + masked_json_text(listing));
    return;
  }
  if (!req.enable_scheduling) {
    log_info(fmt::format("Scheduling is disabled for this run: the schedules of schema {} are not created",
                         req.source_schema));
    return;
  }
  const std::string token =
      req.scheduler_token && !req.scheduler_token->empty() ? *req.scheduler_token : req.hub.token;
  ScheduleRun schedules(req.hub, req.pipeline_id, token, req.scheduler, req.enable_scheduling, req.progress);
  if (req.plan) schedules.plan_into(req.plan.get());
  if (req.send_only) schedules.skip_existing_jobs();

  auto ids = entity_ids_by_key(listing.is_array() ? listing : Json::array());
  if (req.plan) add_planned_entities(ids, *req.plan);
  const std::set<std::string> sent = req.send_only ? selected_keys(*req.send_only) : std::set<std::string>();
  const Json& custom = custom_entries(section);
  for (auto it = custom.begin(); it != custom.end(); ++it) {
    const std::string& key = it.key();
    if (req.send_only && !sent.count(key)) continue;  // unchanged: its jobs are in place
    const auto found = ids.find(key);
    if (found != ids.end() && it.value().is_object() && it.value().contains("schedules")) {
      log_info(fmt::format("Creating schedules for table {} (Entity ID: {})", key, found->second));
      create_entity_schedules(schedules, found->second, key, it.value()["schedules"]);
    } else {
      log_warning(fmt::format("Unable to create schedules for {}. Entity not found or no schedules defined.", key));
    }
  }
  if (section.contains("group_schedules") && !section["group_schedules"].is_null() &&
      !section["group_schedules"].empty())
    group_level(schedules, section, run.group_map);
  if (section.contains("schedules")) {
    log_info("Creating pipeline-level schedules for schema " + req.source_schema);
    create_pipeline_schedules(schedules, section["schedules"]);
  }
}

}  // namespace

void create_schedules(DriverRun& run) {
  try {
    schedule_step(run);
  } catch (const std::exception& e) {
    log_error(std::string("Error creating schedules: ") + e.what());
  }
}

}  // namespace qv
