// The entity creation driver: one schema section of a tables-list document
// becomes the entities of one pipeline (groups, target tables, functions,
// single-table entities in chunks, multi-table entities, partitions,
// memberships, schedules) with a summary report.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "core/json.h"
#include "engine/run_settings.h"

namespace qv {

// The document a call works on: parsed once by the caller. `path` names the
// file it came from (function sources are looked up beside it when the
// settings name no folder); absent when there is no document.
struct EngineDocument {
  Json configuration;               // null: no document
  std::optional<std::string> path;
};
// Reads the document of a command (load_yaml_config), or none.
// The schema section of `source_schema`: `schemas.S` when the root has
// `schemas`, else the root key S; a missing section is an empty one.
Json locate_section(const Json& document, const std::string& source_schema);

EngineDocument load_engine_document(const std::optional<std::string>& yaml_file);
// The folder of function sources: the settings' own, else the folder of the
// document's file (logged as the fallback), else none.
std::string function_source_folder(const EngineSettings& settings, const EngineDocument& document);

// The engine's entry for runs and the command line. Returns the driver's
// result map; with skip_errors, a failure that ended the call before its end
// (no agents, no tables, a critical key error, a hub failure outside the
// skipped steps) returns {"success": false, "error": text}. Without
// skip_errors such failures are raised as qv::Error after the failure marker
// is written. A stop the operator asked for is always raised (RunStopped).
// Null when there was nothing to report.
Json create_all_entities_main(const EngineSettings& settings, const std::string& pipeline_id,
                              const std::string& source_schema, const std::string& target_schema,
                              const std::string& source_type, const std::string& target_type,
                              const EngineDocument& document, bool skip_errors = true, int chunk_size = 50);

// What one driver call works on.
struct CreateEntitiesRequest {
  HubSession hub;                       // client and hub token
  std::string pipeline_id;
  std::string source_schema;            // the schema section to process
  std::string target_schema;            // used when the section names no `target`
  Json tables = Json::array();          // discovered source tables (maps or bare names)
  std::string source_agent_id;
  std::string target_agent_id;
  std::string source_type;              // "SQL", "NoSQL" or another text
  std::string target_type;
  Json configuration;                   // the parsed document; null: none
  bool skip_errors = true;
  int chunk_size = 50;                  // at least 1
  std::optional<std::string> source_agent_tag;
  std::optional<std::string> target_agent_tag;
  std::optional<std::string> scheduler_token;
  bool create_tables = true;            // create missing target tables
  bool enable_scheduling = true;
  std::string udf_path;                 // folder of function sources
  std::string workspace_root;           // searched for function sources after udf_path
  std::shared_ptr<RunProgress> progress;  // may be null
  std::shared_ptr<StopSignal> stop;       // may be null
  SchedulerAccess scheduler;            // scheduler address, readiness wait, what the run knows of it
  int max_logical_partitions = max_logical_partitions_at_start();
  int hub_concurrency = 1;              // hub reads in flight at once (1: none ahead of time)
  std::shared_ptr<RunPlan> plan;        // set: plan mode (the hub session is read-only)
  EntitySelection send_only;            // set: only these entities are sent
};

// Single-table entity counts of one driver call.
struct EntityCreationCounts {
  int successful = 0;
  int failed = 0;
  int total = 0;
  Json to_json() const;  // {"successful", "failed", "total"}
};

// Creates the entities of one schema section. Throws qv::Error (or the hub
// client's error) for failures that are not skipped.
EntityCreationCounts create_entities(const CreateEntitiesRequest& request);

// True when the target type, trimmed and upper-cased, is "NOSQL" or
// "OBJECT STORE": no target tables are created for such targets.
bool is_no_create_table_target(const std::optional<std::string>& target_type);

// The target's allowed operations from its effective custom properties: a
// configured non-empty list; without one, skipDeletion true gives INSERT,
// UPDATE, TRUNCATE; else INSERT, DELETE, UPDATE, TRUNCATE.
Json get_allowed_operations(const Json& target_custom_properties);

}  // namespace qv
