// The scheduler's jobs of a pipeline put back into a tables-list document:
// entity jobs on their table entries, group and pipeline jobs on the primary
// schema. Not thread-safe for one model.
#pragma once
#include <string>
#include <unordered_map>

#include "core/json.h"
#include "package/entity_reading.h"
#include "package/template_model.h"

namespace qv::package {

// The schedule object of a job: name, description, task_type, with_snapshot,
// enabled, snapshot_write_method (when set), then its timing: a non-null
// cron_expression, else the schedule object, else a cron_expression that is
// present but null. Null for a job without a task type.
Json schedule_object(const Json& job);

void attach_schedules_from_jobs(const Json& jobs, const std::unordered_map<std::string, const Json*>& entities_by_id,
                                TemplateModel& model, const GroupMaps& groups);

}  // namespace qv::package
