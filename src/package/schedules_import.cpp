#include "package/schedules_import.h"

#include "hub/scheduler_api.h"
#include "hub/settings_api.h"
#include "log/log.h"
#include "package/field_reading.h"
#include "package/restore_result.h"

namespace qv::package {

Json import_schedules(const HubSession& hub, const Json& schedules_data,
                      const std::optional<std::string>& scheduler_token) {
  HubSession scheduler = hub;
  if (scheduler_token && !scheduler_token->empty()) scheduler.token = *scheduler_token;
  const Json& settings = member(schedules_data, "settings");
  const Json& jobs = member(schedules_data, "jobs");
  Json results = Json::object();
  if (!settings.is_null() && !(settings.is_object() && settings.contains("error"))) {
    try {
      put_scheduler_settings(scheduler, unwrap_section_value(settings));
      results["settings"] = restored_result();
    } catch (const std::exception& e) {
      log_warning(std::string("Failed to restore scheduler settings: ") + e.what());
      results["settings"] = failed_result(e.what());
    }
  } else {
    results["settings"] = Json{{"status", "skipped"}};
  }
  if (!jobs.is_array()) {
    results["jobs"] = skipped_result("no jobs in backup");
    return results;
  }
  long restored = 0, failed = 0;
  for (const auto& job : jobs) {
    if (!job.is_object()) continue;
    try {
      restore_scheduler_job(scheduler, job);
      ++restored;
    } catch (const std::exception& e) {
      std::string id = job.contains("id") && !job["id"].is_null() ? text_of(job["id"]) : "?";
      log_warning("Failed to restore scheduler job " + id + ": " + e.what());
      ++failed;
    }
  }
  results["jobs"] = Json{{"status", "restored"}, {"restored", restored}, {"failed", failed}};
  return results;
}

}  // namespace qv::package
