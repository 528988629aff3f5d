// The full hub backup: every hub-wide settings domain as a YAML file and the
// all-pipelines package under "pipelines/", in one archive built in memory.
// A failing section or domain is written as an `error` document; only an
// archive that cannot be built fails the backup. Thread-safe (stateless).
#pragma once
#include <optional>
#include <string>

#include "package/template_export.h"

namespace qv::package {

// The comment lines in front of users.yaml.
extern const char* const kUsersBackupNote;

std::string export_full_vantor_backup(const ExportSources& sources, bool include_secrets,
                                      const std::optional<std::string>& scheduler_token);

// "vantor_full_backup_{timestamp}.zip".
std::string full_backup_download_name(const std::string& timestamp);

}  // namespace qv::package
