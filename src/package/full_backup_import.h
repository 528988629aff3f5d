// Restore of a full hub backup archive: each settings domain file at the
// archive's root ("global-configs.yaml", "smtp.yaml", "webhooks.yaml",
// "thresholds.yaml", "schedules.yaml", "users.yaml", "oidc.yaml") restored in
// that order. The archive is read in memory under the ZIP limits and never
// extracted to disk. Pipelines are not restored here: the same archive goes
// to the package import, which finds "pipelines/agents-config.yaml".
// Thread-safe (stateless).
#pragma once
#include <optional>
#include <string>

#include "core/errors.h"
#include "core/json.h"
#include "hub/hub_session.h"

namespace qv::package {

// A domain file that is not valid YAML, or whose root is not a map; the
// domains before it stay restored.
struct FullBackupImportError : Error {
  using Error::Error;
};

// Domain key (global_configs, smtp, webhooks, thresholds, schedules, users,
// oidc, pipelines) -> its result. Throws ZipReadError for an unreadable
// archive and FullBackupImportError.
Json import_full_vantor_backup(const HubSession& hub, const std::string& zip_bytes,
                               const std::optional<std::string>& scheduler_token = std::nullopt);

// The archive name with a leading "/" and a drive part removed and "." and
// ".." parts dropped.
std::string made_safe_entry_name(const std::string& name);

// The route's summary: "Full backup restore completed. " and one part per
// domain joined by "; ".
std::string full_backup_summary(const Json& results);

}  // namespace qv::package
