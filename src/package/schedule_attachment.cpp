#include "package/schedule_attachment.h"

#include "log/log.h"
#include "package/field_reading.h"

namespace qv::package {
namespace {

// A list value, or a single value as a list of one (null: none).
Json as_list(const Json& value) {
  if (value.is_array()) return value;
  if (value.is_null()) return Json::array();
  return Json::array({value});
}

void attach_entity_job(const Json& job, const Json& schedule,
                       const std::unordered_map<std::string, const Json*>& entities_by_id, TemplateModel& model,
                       const std::string& primary) {
  const std::string job_id = text_of(member(job, "id"));
  for (const auto& eid : as_list(member(job, "entity_ids"))) {
    auto found = entities_by_id.find(text_of(eid));
    if (found == entities_by_id.end()) {
      log_warning("Schedule job " + job_id + " references unknown entity ID " + text_of(eid));
      continue;
    }
    const Json& name_value = member(*found->second, "entityName");
    const std::string name = truthy(name_value) ? text_of(name_value) : "";
    std::string schema = primary, table = name.empty() ? "unknown" : name;
    if (const size_t dot = name.find('.'); dot != std::string::npos) {
      schema = name.substr(0, dot);
      table = name.substr(dot + 1);
    }
    SchemaRecord* record = model.find(schema);
    if (!record) {
      log_warning("Entity " + name + " schema " + schema + " not present in schemas map. Skipping schedule.");
      continue;
    }
    if (!record->find(table)) {
      record->entry(table)["name"] = table;
      record->whitelist.insert(table);
    }
    Json& entry = *record->find(table);
    if (!entry["schedules"].is_array()) entry["schedules"] = Json::array();
    entry["schedules"].push_back(schedule);
  }
}

void attach_group_job(const Json& job, Json schedule, SchemaRecord& primary, const GroupMaps& groups) {
  Json names = Json::array();
  for (const auto& gid : as_list(member(job, "group_ids"))) {
    const std::string id = text_of(gid);
    names.push_back(id == "*" ? id : groups.name_of(id));
  }
  if (names.empty()) {
    log_warning("Group-level job " + text_of(member(job, "id")) + " has no group_ids. Skipping.");
    return;
  }
  schedule["group_ids"] = std::move(names);
  primary.group_schedules.push_back(std::move(schedule));
}

}  // namespace

Json schedule_object(const Json& job) {
  if (!truthy(member(job, "task_type"))) return Json();
  Json s = Json::object();
  s["name"] = member(job, "name");
  s["description"] = member(job, "description");
  s["task_type"] = job["task_type"];
  const Json& with_snapshot = member(job, "with_snapshot");
  s["with_snapshot"] = with_snapshot.is_null() ? Json(false) : with_snapshot;
  const Json& enabled = member(job, "enabled");
  s["enabled"] = enabled.is_null() ? Json(true) : enabled;
  if (truthy(member(job, "snapshot_write_method"))) s["snapshot_write_method"] = job["snapshot_write_method"];
  // A job timed by a schedule object may still carry cron_expression: null.
  if (!member(job, "cron_expression").is_null())
    s["cron_expression"] = job["cron_expression"];
  else if (!member(job, "schedule").is_null())
    s["schedule"] = job["schedule"];
  else if (job.contains("cron_expression"))
    s["cron_expression"] = nullptr;
  else if (job.contains("schedule"))
    s["schedule"] = nullptr;
  return s;
}

void attach_schedules_from_jobs(const Json& jobs, const std::unordered_map<std::string, const Json*>& entities_by_id,
                                TemplateModel& model, const GroupMaps& groups) {
  if (!jobs.is_array() || jobs.empty() || model.empty()) return;
  const std::string primary = *model.primary_schema();
  for (const auto& job : jobs) {
    Json schedule = schedule_object(job);
    if (schedule.is_null()) continue;
    const std::string task = text_of(job["task_type"]);
    if (task.rfind("entity_", 0) == 0)
      attach_entity_job(job, schedule, entities_by_id, model, primary);
    else if (task.rfind("group_", 0) == 0)
      attach_group_job(job, std::move(schedule), *model.find(primary), groups);
    else if (task.rfind("pipeline_", 0) == 0)
      model.find(primary)->schedules.push_back(std::move(schedule));
  }
}

}  // namespace qv::package
