/*
 * Builds the three result maps that a section restore reports. It also decides, before any restore
 * work, whether a section's exported value is missing or was written as an error.
 */
#include "package/restore_result.h"

namespace qv::package {

Json restored_result() { return Json{{"status", "restored"}}; }
Json skipped_result(const std::string& reason) { return Json{{"status", "skipped"}, {"reason", reason}}; }
Json failed_result(const std::string& error) { return Json{{"status", "failed"}, {"error", error}}; }

std::optional<std::string> section_skip_reason(const Json& document, const char* key) {
  if (!document.is_object() || !document.contains(key) || document[key].is_null()) return "not present in backup";
  const Json& value = document[key];
  if (value.is_object() && value.contains("error")) return "exported with error";
  return std::nullopt;
}

}  // namespace qv::package
