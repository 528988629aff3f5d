/*
 * Wires PackageImportServices to a hub session and a workspace directory, so package-import tests
 * run the real entity-creation and function-compilation steps in-process. The callbacks capture
 * the hub and the workspace path by value and can be called after this function returns. Further
 * helpers read the hub's request journal, listing writes or collecting request bodies, and build
 * ZIP archives from name and content pairs.
 */
#include "package/import_harness.h"

#include <chrono>
#include <filesystem>

#include "app/entity_runs.h"
#include "config/config_loader.h"
#include "core/text.h"
#include "engine/create_all_entities.h"
#include "engine/create_user_defined_functions.h"
#include "hub/hub_operations.h"
#include "package/package_harness.h"
#include "package/zip_writer.h"
#include "yaml/yaml.h"

namespace qv::test {

qv::package::PackageImportServices engine_import_services(const qv::HubSession& hub, const TempDir& workspace) {
  qv::package::PackageImportServices services;
  services.hub = hub;
  const std::string root = workspace.path().string();
  // Each call creates a new folder named import_ plus the first 8 hex characters of a fresh UUID.
  services.new_session_folder = [root] {
    std::string dir = root + "/import_" + qv::uuid4_hex().substr(0, 8);
    std::filesystem::create_directories(dir);
    return dir;
  };
  // The source and target kinds are inferred from the pipeline's agents on the hub, not taken from
  // the step. Errors are skipped, and a null engine result becomes an empty object before it is
  // judged.
  services.create_entities = [hub](const qv::package::EntityStep& step) {
    const auto [source_type, target_type] = qv::infer_agent_schema_types(hub, step.pipeline_id);
    const qv::EngineDocument document{qv::yaml_load_file(step.file_path), step.file_path};
    qv::Json result = qv::create_all_entities_main(test_engine_settings(hub, step.function_folder), step.pipeline_id,
                                                   step.source_schema, step.target_schema, source_type, target_type,
                                                   document, /*skip_errors=*/true);
    if (result.is_null()) result = qv::Json::object();
    auto [success, error] = qv::judge_engine_result(result);
    return qv::package::EntityStepOutcome{success, error};
  };
  // Uses the step's own kinds. The engine's result is not looked at.
  services.compile_functions = [hub](const qv::package::EntityStep& step) {
    qv::create_user_defined_functions_main(test_engine_settings(hub, step.function_folder), step.pipeline_id,
                                           step.source_schema, step.target_schema, step.source_kind,
                                           step.target_kind, step.file_path, /*skip_errors=*/true);
  };
  return services;
}

// Lists every request except GETs and paths under /__sandbox, each as "METHOD path".
std::vector<std::string> hub_writes(const qv::Json& journal) {
  std::vector<std::string> writes;
  for (const auto& r : journal) {
    std::string method = r.value("method", std::string());
    std::string path = r.value("path", std::string());
    if (method != "GET" && path.rfind("/__sandbox", 0) != 0) writes.push_back(method + " " + path);
  }
  return writes;
}

// The path must match exactly, or be followed by a query string. "/pipelines" matches "/pipelines"
// and "/pipelines?x=1" but not "/pipelines/1".
std::vector<qv::Json> bodies_of(const qv::Json& journal, const std::string& method, const std::string& path) {
  std::vector<qv::Json> bodies;
  for (const auto& r : journal)
    if (r.value("method", std::string()) == method && r.value("path", std::string()).substr(0, path.size()) == path &&
        (r["path"].get<std::string>().size() == path.size() || r["path"].get<std::string>()[path.size()] == '?'))
      bodies.push_back(r["body"]);
  return bodies;
}

std::string archive(const std::vector<std::pair<std::string, std::string>>& entries) {
  return qv::package::zip_bytes(entries);
}

}  // namespace qv::test
