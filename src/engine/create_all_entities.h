// The entity creation driver: one schema section of a tables-list document
// becomes the entities of one pipeline (groups, target tables, functions,
// single-table entities in chunks, multi-table entities, partitions,
// memberships, schedules) with a summary report.
#pragma once
#include <optional>
#include <string>

#include "core/json.h"

namespace qv {

// The engine's entry for runs and the command line. Returns the driver's
// result map (null when there was nothing to report). Failures it does not
// skip are raised as qv::Error after the failure marker is written.
Json create_all_entities_main(const std::string& pipeline_id, const std::string& source_schema,
                              const std::string& target_schema, const std::string& source_type,
                              const std::string& target_type, const std::optional<std::string>& yaml_file,
                              const std::string& token, bool skip_errors = true, int chunk_size = 50,
                              const std::optional<std::string>& horlo_token = std::nullopt);

// The process-wide table-creation switch (CREATE_TABLE_IF_NOT_EXISTS at start).
void set_create_table_if_not_exists(bool enabled);
bool create_table_if_not_exists();

// What one driver call works on.
struct CreateEntitiesRequest {
  std::string token;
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
