// The result of restoring one settings section into a hub: {"status":
// "restored"} (possibly with counts), {"status": "skipped", "reason"} or
// {"status": "failed", "error"}; and the common first look at a section's
// exported value (absent, or written as an `error` map by the export).
// Thread-safe (stateless).
#pragma once
#include <optional>
#include <string>

#include "core/json.h"

namespace qv::package {

Json restored_result();
Json skipped_result(const std::string& reason);
Json failed_result(const std::string& error);

// "not present in backup" for an absent or null value, "exported with error"
// for a map holding `error`; nullopt when the value can be restored.
std::optional<std::string> section_skip_reason(const Json& document, const char* key);

}  // namespace qv::package
