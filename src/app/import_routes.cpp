/*
 * Maps each import URL path to a handler that takes the raw upload bytes, refuses an empty one,
 * and passes it to a package-level import, validation, backup restore, users or OIDC routine bound
 * to the session's hub. Package import gets a PackageImportServices bundle whose callbacks create
 * a fresh session folder and run the entity-creation and function-compilation engines for each
 * entity step, with settings rebuilt from the session at call time. Users and OIDC uploads are
 * parsed as YAML first, so a parse failure answers 400 before anything reaches the hub. Failures
 * caught inside the handlers' try blocks leave as ImportRouteError.
 */
#include "app/import_routes.h"

#include <filesystem>

#include "app/api_requests.h"
#include "app/entity_runs.h"
#include "app/session_state.h"
#include "app/workspace.h"
#include "config/config_loader.h"
#include "engine/create_user_defined_functions.h"
#include "log/log.h"
#include "package/full_backup_import.h"
#include "package/package_checks.h"
#include "package/package_import.h"
#include "package/package_validation.h"
#include "package/settings_import.h"
#include "package/users_import.h"
#include "package/zip_reader.h"
#include "yaml/yaml.h"

namespace qv {
namespace {

// Runs before any parsing or workspace change, so an empty upload answers 400 with no side
// effects.
void import_refuse_empty(const std::string& upload) {
  if (upload.empty()) throw ImportRouteError(400, "Uploaded file is empty");
}

// The settings of one entity step: the session's hub, scheduler token and
// preferences, and the package's function sources searched first.
EngineSettings import_engine_settings(const package::EntityStep& step) {
  EngineSettings settings;
  // Preferences are read on each call; enableScheduling and createTables default to true when the
  // session's preferences lack them.
  Json prefs = state().preferences();
  settings.hub = state().hub();
  settings.scheduler_token = state().horlo_token();
  settings.enable_scheduling = prefs.value("enableScheduling", true);
  settings.create_tables = prefs.value("createTables", true);
  settings.udf_path = step.function_folder;
  return settings;
}

package::PackageImportServices import_services() {
  package::PackageImportServices services;
  services.hub = state().hub();
  // Each call asks new_session_dir for a new folder under the "import" label; the package importer
  // decides when to ask.
  services.new_session_folder = [] { return new_session_dir("import"); };
  services.create_entities = [](const package::EntityStep& step) {
    // The step's YAML is read from disk when the step runs, and the engine gets both the parsed
    // document and its path.
    EngineDocument document{read_yaml_file(step.file_path).document, step.file_path};
    // skip_errors is true so that one failing entity does not stop the step; the importer sees
    // only the engine result's success flag and error.
    EngineResult r = run_create_entities(import_engine_settings(step), step.pipeline_id, step.source_schema,
                                         step.target_schema, document, /*skip_errors=*/true, 50, nullptr);
    return package::EntityStepOutcome{r.success, r.error};
  };
  // Uses the same session-derived settings as entity creation; no result is passed back, so the
  // importer learns of a failure only through an exception.
  services.compile_functions = [](const package::EntityStep& step) {
    create_user_defined_functions_main(import_engine_settings(step), step.pipeline_id, step.source_schema,
                                       step.target_schema, step.source_kind, step.target_kind, step.file_path,
                                       /*skip_errors=*/true);
  };
  return services;
}

Json import_route_all(const std::string& upload) {
  import_refuse_empty(upload);
  // Old workspace sessions are pruned before the import creates its own folder; this call is
  // outside the try, so its exceptions are not turned into ImportRouteError.
  prune_workspace_sessions();
  try {
    package::PackageImportResult r = package::import_package(import_services(), upload);
    std::optional<std::vector<std::string>> logs;
    // The error list is attached only when it is non-empty, and the answer is marked successful
    // either way; the errors travel as its logs.
    if (!r.errors.empty()) logs = r.errors;
    return api_message(r.message, true, logs);
  } catch (const package::PackageRefused& e) {
    // Caught before std::exception so that the refusal's own status is kept instead of becoming
    // 500.
    throw ImportRouteError(e.status, e.what());
  } catch (const std::exception& e) {
    log_exception("Import-all failed", e);
    throw ImportRouteError(500, e.what());
  }
}

Json import_route_validate(const std::string& upload) {
  import_refuse_empty(upload);
  try {
    // Validation always works in the one fixed "validate" folder under the workspace root, not in
    // a per-session folder.
    std::string folder = (std::filesystem::path(workspace_root()) / "validate").string();
    package::ValidationReport report = package::validate_package(state().hub(), upload, folder);
    // Unlike import_route_all, the report's own success flag sets the answer's success field.
    return api_message(report.message, report.success);
  } catch (const package::PackageRefused& e) {
    throw ImportRouteError(e.status, e.what());
  } catch (const std::exception& e) {
    log_exception("Validate-all failed", e);
    throw ImportRouteError(500, e.what());
  }
}

Json import_route_full_backup(const std::string& upload) {
  import_refuse_empty(upload);
  try {
    // The restore uses the hub and the session's scheduler token; full_backup_summary turns the
    // returned results into the answer's message.
    Json results = package::import_full_vantor_backup(state().hub(), upload, state().horlo_token());
    return api_message(package::full_backup_summary(results));
  } catch (const std::exception& e) {
    log_exception("Full backup restore failed", e);
    throw ImportRouteError(500, e.what());
  }
}

Json import_route_document(const std::string& upload) {
  import_refuse_empty(upload);
  try {
    // Returns the parsed document itself, not an ApiMessage answer; it is used as input by the
    // users and OIDC handlers and is not listed as a route.
    return yaml_load(upload);
  } catch (const std::exception& e) {
    throw ImportRouteError(400, std::string("Invalid YAML: ") + e.what());
  }
}

Json import_route_users(const std::string& upload) {
  // A parse error leaves as 400 before the try, so only failures of the import itself become 500.
  Json document = import_route_document(upload);
  try {
    Json result = package::import_users(state().hub(), document);
    // A result without a "status" field reads as "Users import unknown".
    return api_message("Users import " + result.value("status", std::string("unknown")));
  } catch (const std::exception& e) {
    throw ImportRouteError(500, e.what());
  }
}

Json import_route_oidc(const std::string& upload) {
  Json document = import_route_document(upload);
  try {
    Json results = package::import_oidc_config(state().hub(), document);
    std::vector<std::string> parts;
    // Builds one "key: status" part per entry, in the Json object's iteration order, with "?" when
    // an entry has no status.
    for (const auto& [key, r] : results.items()) parts.push_back(key + ": " + r.value("status", std::string("?")));
    std::string message = "OIDC import completed. ";
    // The "; " separator goes only before the second and later parts; with no entries the message
    // ends at the space after "completed.".
    for (size_t i = 0; i < parts.size(); ++i) message += (i ? "; " : "") + parts[i];
    return api_message(message);
  } catch (const std::exception& e) {
    throw ImportRouteError(500, e.what());
  }
}

}  // namespace

const std::vector<std::pair<std::string, ImportHandler>>& import_routes() {
  // A function-local static, built once on the first call (thread-safe in C++11 and later) and
  // returned by reference for the rest of the process.
  static const std::vector<std::pair<std::string, ImportHandler>> routes = {
      {"/api/import/all", import_route_all},
      {"/api/import/validate-all", import_route_validate},
      {"/api/import/full-backup", import_route_full_backup},
      {"/api/import/users", import_route_users},
      {"/api/import/oidc", import_route_oidc},
  };
  return routes;
}

}  // namespace qv
