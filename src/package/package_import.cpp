/*
 * Runs the whole package import. open_package refuses bad packages first; then function sources
 * are copied into a session folder, settings domains are restored, and each pipeline document is
 * passed to import_pipeline_document. An ImportRun carries the services, the opened package, the
 * session folder and the result to which every step appends error lines. Each settings step
 * catches its own exceptions, so a failure becomes a log entry or an error line and the later
 * steps still run. The summary message is built last from the created pipelines and the collected
 * errors.
 */
#include "package/package_import.h"

#include <filesystem>
#include <map>

#include "core/text.h"
#include "log/log.h"
#include "package/field_reading.h"
#include "package/package_checks.h"
#include "package/package_members.h"
#include "package/package_pipeline_import.h"
#include "package/settings_import.h"
#include "package/users_import.h"
#include "yaml/yaml.h"

namespace qv::package {
namespace {

struct ImportRun {
  const PackageImportServices& services;
  const OpenedPackage& package;
  std::string session_folder;  // "" when none could be made
  PackageImportResult result;
};

// Any exception ends the copying. If making the folder failed, session_folder stays empty; a later
// failure leaves the folder set with the files written so far.
void copy_function_sources(ImportRun& run) {
  try {
    run.session_folder = run.services.new_session_folder();
    for (const auto& m : run.package.members) {
      // Members that are not function sources, or whose path fails is_safe_member_path, are not
      // written.
      if (!is_function_source(m.name) || !is_safe_member_path(m.name)) continue;
      std::filesystem::path target = std::filesystem::path(run.session_folder) / m.name;
      std::filesystem::create_directories(target.parent_path());
      write_file(target.string(), m.bytes);
    }
  } catch (const std::exception& e) {
    log_warning(std::string("Failed to extract UDF source files from backup; UDF compilation will be skipped: ") +
                e.what());
  }
}

// The settings documents: the first candidate that parses goes to `restore`.
using Candidate = std::function<bool(const ArchiveMember&, const Json& parsed)>;
// Members are tried in archive order. An unparsable one is logged and skipped, a candidate
// rejected by `take` lets the next one be tried, and the first accepted one ends the search.
void restore_first(ImportRun& run, const std::function<bool(const std::string&)>& named, const Candidate& take) {
  for (const auto& m : run.package.members) {
    if (is_archive_artefact(m.name) || !named(m.name)) continue;
    Json parsed;
    try {
      parsed = yaml_load(m.bytes);
    } catch (const std::exception& e) {
      log_info("Failed to parse " + m.name + " during import-all: " + e.what());
      continue;
    }
    if (take(m, parsed)) return;
  }
}

// Statuses other than "restored" and "failed" record nothing. A failure adds "what: error", e.g.
// "users: bad role".
void report_restore(ImportRun& run, const Json& result, const char* restored_log, const char* what) {
  std::string status = result.value("status", std::string());
  if (status == "restored") log_info(restored_log);
  if (status == "failed") run.result.errors.push_back(std::string(what) + ": " + result.value("error", std::string()));
}

void restore_settings(ImportRun& run) {
  const std::string& agents_name = run.package.agents_config_name;
  try {
    // A member with the stem "global-config" that parses to a map is preferred. Only when none
    // exists is any other YAML member with a globalNotifications map used. An exception from the
    // restore skips this fallback.
    bool done = false;
    restore_first(run, [](const std::string& n) { return file_stem(n) == "global-config"; },
                  [&](const ArchiveMember&, const Json& doc) {
                    if (!doc.is_object()) return false;
                    report_restore(run, import_global_notifications(run.services.hub, doc),
                                   "Restored global notification settings during import-all", "global notifications");
                    return done = true;
                  });
    if (!done)
      restore_first(run,
                    [&](const std::string& n) {
                      return n != agents_name && (ends_with_ci(n, ".yaml") || ends_with_ci(n, ".yml"));
                    },
                    [&](const ArchiveMember&, const Json& doc) {
                      if (!doc.is_object() || !doc.contains("globalNotifications") ||
                          !doc["globalNotifications"].is_object())
                        return false;
                      report_restore(run, import_global_notifications(run.services.hub, doc),
                                     "Restored global notification settings during import-all", "global notifications");
                      return true;
                    });
  } catch (const std::exception& e) {
    log_warning(std::string("Failed to restore global notifications during import-all: ") + e.what());
  }
  struct Domain { const char* stem; const char* restored; const char* what; const char* failed;
                  std::function<Json(const Json&)> restore; };
  const HubSession& hub = run.services.hub;
  const Domain domains[] = {
      {"users", "Restored users config during import-all", "users", "Failed to restore users during import-all: ",
       [&](const Json& d) { return package::import_users(hub, d); }},
      {"oidc", "Restored OIDC config during import-all", "oidc", "Failed to restore OIDC during import-all: ",
       [&](const Json& d) {
         Json sections = import_oidc_config(hub, d);
         // The first failed section's result is reported with its error; otherwise the whole OIDC
         // restore counts as restored.
         for (const auto& [k, r] : sections.items())
           if (r.value("status", std::string()) == "failed") return r;
         return Json{{"status", "restored"}};
       }}};
  for (const auto& d : domains) {
    try {
      restore_first(run, [&](const std::string& n) { return file_stem(n) == d.stem; },
                    [&](const ArchiveMember&, const Json& doc) {
                      // The first member with the stem ends the search even when it is null or an
                      // empty map, so an empty document restores nothing and later members with
                      // the same stem are not tried.
                      if (doc.is_null() || (doc.is_object() && doc.empty())) return true;
                      report_restore(run, d.restore(doc), d.restored, d.what);
                      return true;
                    });
    } catch (const std::exception& e) {
      log_warning(std::string(d.failed) + e.what());
    }
  }
}

}  // namespace

PackageImportResult import_package(const PackageImportServices& services, const std::string& zip_bytes) {
  OpenedPackage package = open_package(zip_bytes);
  // The package outlives `run`, which holds references to it and to the services.
  ImportRun run{services, package, "", {}};
  copy_function_sources(run);
  restore_settings(run);
  PipelineDocumentContext context{services, package, run.session_folder, run.session_folder,
                                  pipeline_records(package.agents_config)};
  for (const auto& m : package.members) {
    if (!is_pipeline_document(m.name)) continue;
    // Pipeline documents go in archive order. Their errors go straight into the result, and each
    // pipeline that is returned is appended.
    if (auto created = import_pipeline_document(context, m, run.result.errors)) run.result.pipelines.push_back(*created);
  }

  PackageImportResult& r = run.result;
  std::vector<std::string> names;
  for (const auto& p : r.pipelines)
    names.push_back((has_text(p, "pipelineName") ? text_member(p, "pipelineName") : "(unnamed)") + " (" +
                    (has_text(p, "pipelineId") ? text_member(p, "pipelineId") : "?") + ")");
  r.message = names.empty() ? "No pipelines were imported from the archive."
                            : "Imported " + std::to_string(names.size()) + " pipeline(s): " + join(names, "; ") + ".";
  // Errors are appended even when no pipeline was imported, joined with "; ".
  if (!r.errors.empty()) r.message += " Some items encountered errors: " + join(r.errors, "; ");
  return r;
}

}  // namespace qv::package
