// The configuration package import (import-all): the SMTP settings, users
// and OIDC configuration a package carries, then, for every pipeline
// document, a new pipeline with its agents and connection settings, the
// agents' certificates, the entities recreated from the document and the
// user-defined functions compiled from the package's sources. Refusals come
// before any change (package_checks.h); after them everything is best
// effort: a failed part adds an error line and the import goes on. Created
// pipelines are never removed. Runs on the caller's thread.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "hub/hub_session.h"

namespace qv::package {

// One schema pair of one imported document.
struct EntityStep {
  std::string pipeline_id;
  std::string source_schema;
  std::string target_schema;
  std::string source_kind;     // "SQL" when the document names none
  std::string target_kind;
  std::string file_path;       // the document's copy on disk
  std::string function_folder; // where the package's function sources were put ("" when none)
};

struct EntityStepOutcome {
  bool success = false;
  std::optional<std::string> error;
};

// What the import needs from the application around it.
struct PackageImportServices {
  HubSession hub;
  // A fresh, empty "import" session folder of the workspace (throws on failure).
  std::function<std::string()> new_session_folder;
  // The entity creation of one schema pair (skip errors on, chunk size 50).
  std::function<EntityStepOutcome(const EntityStep&)> create_entities;
  // The user-defined function creation of one schema pair; throws on failure.
  std::function<void(const EntityStep&)> compile_functions;
};

struct PackageImportResult {
  std::string message;             // the summary
  std::vector<std::string> errors; // the error lines
  Json pipelines = Json::array();  // [{"pipelineId", "pipelineName"}] in creation order
};

// Throws PackageRefused for the refusals.
PackageImportResult import_package(const PackageImportServices& services, const std::string& zip_bytes);

}  // namespace qv::package
