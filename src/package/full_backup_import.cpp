/*
 * Restores a full backup from archive bytes held in memory. Members are listed once; then each
 * settings domain file is found at the root by its sanitized name, parsed as YAML and passed to
 * its restore function in the fixed order of the table. Results are collected by domain key, while
 * pipelines are only sized and reported as pending. full_backup_summary flattens the results into
 * one line and handles both results with a single status and results split into sections.
 */
#include "package/full_backup_import.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "core/text.h"
#include "package/schedules_import.h"
#include "package/settings_import.h"
#include "package/users_import.h"
#include "package/zip_reader.h"
#include "yaml/yaml.h"

namespace qv::package {
namespace {

// Strings are used as they are; anything else, such as a numeric or map reason, becomes compact
// JSON.
std::string backup_text_of(const Json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

struct BackupDomain {
  const char* key;
  const char* file;
  std::function<Json(const Json&)> restore;
};

const ArchiveMember* backup_root_member(const std::vector<ArchiveMember>& members, const std::string& file) {
  for (const auto& m : members)
    if (made_safe_entry_name(m.name) == file) return &m;
  return nullptr;
}

Json pipelines_result(const std::vector<ArchiveMember>& members) {
  // A nested pipelines.zip takes precedence: its size is reported, and loose pipelines/ entries
  // are not counted.
  if (const ArchiveMember* nested = backup_root_member(members, "pipelines.zip"))
    return Json{{"status", "pending"}, {"zip_size", nested->bytes.size()}};
  std::uint64_t size = 0;
  for (const auto& m : members)
    if (made_safe_entry_name(m.name).rfind("pipelines/", 0) == 0) size += m.bytes.size();
  if (size > 0) return Json{{"status", "pending"}, {"zip_size", size}};
  return Json{{"status", "skipped"}, {"reason", "pipelines.zip not found"}};
}

std::string section_words(const Json& result) {
  // A result without a status is shown as "?".
  std::string status = result.value("status", std::string("?"));
  if (status == "skipped" && result.contains("reason")) return "skipped (" + backup_text_of(result["reason"]) + ")";
  if (status == "failed" && result.contains("error")) return "failed (" + backup_text_of(result["error"]) + ")";
  if (status == "pending") return "pending (requires manual pipeline import)";
  return status;
}

}  // namespace

std::string made_safe_entry_name(const std::string& name) {
  std::string n = name;
  std::replace(n.begin(), n.end(), '\\', '/');
  // "C:\a\..\b" becomes "C:/a/../b", then "/a/../b" after the drive is removed, and finally "a/b";
  // ".." parts are dropped, not resolved.
  if (n.size() > 1 && n[1] == ':') n = n.substr(2);
  std::vector<std::string> kept;
  for (const auto& part : split(n, '/'))
    if (!part.empty() && part != "." && part != "..") kept.push_back(part);
  return join(kept, "/");
}

Json import_full_vantor_backup(const HubSession& hub, const std::string& zip_bytes,
                               const std::optional<std::string>& scheduler_token) {
  std::vector<ArchiveMember> members = read_zip_members(zip_bytes);
  const std::vector<BackupDomain> domains = {
      {"global_configs", "global-configs.yaml", [&](const Json& d) { return import_global_configs(hub, d); }},
      {"smtp", "smtp.yaml", [&](const Json& d) { return import_smtp_settings(hub, d); }},
      {"webhooks", "webhooks.yaml", [&](const Json& d) { return import_webhooks_config(hub, d); }},
      {"thresholds", "thresholds.yaml", [&](const Json& d) { return import_thresholds(hub, d); }},
      {"schedules", "schedules.yaml", [&](const Json& d) { return import_schedules(hub, d, scheduler_token); }},
      {"users", "users.yaml", [&](const Json& d) { return package::import_users(hub, d); }},
      {"oidc", "oidc.yaml", [&](const Json& d) { return import_oidc_config(hub, d); }},
  };
  Json results = Json::object();
  for (const auto& domain : domains) {
    const ArchiveMember* member = backup_root_member(members, domain.file);
    Json document = nullptr;
    if (member) {
      try {
        document = yaml_load(member->bytes);
      } catch (const std::exception& e) {
        // A parse error aborts the whole import; domains earlier in the table have already been
        // restored.
        throw FullBackupImportError(std::string(domain.file) + ": " + e.what());
      }
    }
    if (document.is_null()) {
      results[domain.key] = Json{{"status", "skipped"}, {"reason", std::string(domain.file) + " not found"}};
      continue;
    }
    if (!document.is_object()) throw FullBackupImportError(std::string(domain.file) + ": the document is not a map");
    // The restore result is stored as returned, either with one status or with per-section
    // statuses; full_backup_summary handles both.
    results[domain.key] = domain.restore(document);
  }
  results["pipelines"] = pipelines_result(members);
  return results;
}

std::string full_backup_summary(const Json& results) {
  std::vector<std::string> parts;
  for (const auto& [domain, result] : results.items()) {
    if (result.contains("status")) {
      parts.push_back(domain + ": " + section_words(result));
      continue;
    }
    // A domain restored section by section: each section's status.
    std::vector<std::string> sections;
    // For example, {"create": {"status": "ok"}, "update": {"status": "failed", "error": "x"}}
    // gives "create ok, update failed (x)".
    for (const auto& [section, r] : result.items()) sections.push_back(section + " " + section_words(r));
    parts.push_back(domain + ": " + join(sections, ", "));
  }
  // For example, "Full backup restore completed. smtp: skipped (smtp.yaml not found); pipelines:
  // pending (requires manual pipeline import)".
  return "Full backup restore completed. " + join(parts, "; ");
}

}  // namespace qv::package
