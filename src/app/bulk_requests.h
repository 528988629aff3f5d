// The JSON request records of the bulk routes (entity creation and template
// for a chosen set of source tables) and their validation, read like every
// other request record (camelCase names, snake_case accepted, failures raised
// together as ValidationFailed). Thread-safe (stateless).
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace qv {

struct BulkCreateRequest {
  std::string pipeline_id;
  std::string source_schema;
  std::string target_schema;
  std::string source_type;  // "" : decided by the pipeline's agents
  std::string target_type;
  std::vector<std::string> table_names;
  int chunk_size = 50;      // 1 to 500
  bool skip_errors = true;
  std::optional<bool> enable_scheduling;  // absent: the session's preference
  std::optional<bool> create_tables;
};
BulkCreateRequest parse_bulk_create_request(const Json& body);

struct BulkTemplateRequest {
  std::string pipeline_id;
  std::string source_schema;
  std::string target_schema;
  std::vector<std::string> table_names;
};
BulkTemplateRequest parse_bulk_template_request(const Json& body);

// The template's own refusals (answered 400), checked in this order:
// "pipelineId is required", "sourceSchema is required", "targetSchema is
// required", "tableNames must contain at least one table" (after empty names
// are dropped). Returns the refusal, or nothing when the request is usable.
std::optional<std::string> bulk_template_refusal(const BulkTemplateRequest& request);

// The names in order, empty ones dropped and each name kept once (its first
// occurrence).
std::vector<std::string> distinct_table_names(const std::vector<std::string>& names);

}  // namespace qv
