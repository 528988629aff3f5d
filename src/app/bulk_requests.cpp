/*
 * Reads the bulk routes' request bodies field by field through BodyReader, and adds the template's
 * own checks. finish() runs only after every field is read, so one answer can report all bad
 * fields. The template refusal then rejects blank values the reader let through, and
 * distinct_table_names thins the list before discovery.
 */
#include "app/bulk_requests.h"

#include <set>

#include "app/api_requests.h"

namespace qv {

BulkCreateRequest parse_bulk_create_request(const Json& body) {
  BodyReader r(body);
  BulkCreateRequest q;
  q.pipeline_id = r.required_text("pipelineId", "pipeline_id");
  q.source_schema = r.required_text("sourceSchema", "source_schema");
  q.target_schema = r.required_text("targetSchema", "target_schema");
  q.source_type = r.text("sourceType", "source_type", "");
  q.target_type = r.text("targetType", "target_type", "");
  q.table_names = r.required_text_list("tableNames", "table_names");
  // This defaults to 50 when absent; the bounds 1 and 500 are handed to the reader.
  q.chunk_size = r.integer("chunkSize", "chunk_size", 50, 1, 500);
  q.skip_errors = r.boolean("skipErrors", "skip_errors", true);
  q.enable_scheduling = r.optional_boolean("enableScheduling", "enable_scheduling");
  q.create_tables = r.optional_boolean("createTables", "create_tables");
  r.finish();
  return q;
}

BulkTemplateRequest parse_bulk_template_request(const Json& body) {
  BodyReader r(body);
  BulkTemplateRequest q;
  q.pipeline_id = r.required_text("pipelineId", "pipeline_id");
  q.source_schema = r.required_text("sourceSchema", "source_schema");
  q.target_schema = r.required_text("targetSchema", "target_schema");
  q.table_names = r.required_text_list("tableNames", "table_names");
  r.finish();
  return q;
}

std::optional<std::string> bulk_template_refusal(const BulkTemplateRequest& request) {
  if (request.pipeline_id.empty()) return "pipelineId is required";
  if (request.source_schema.empty()) return "sourceSchema is required";
  if (request.target_schema.empty()) return "targetSchema is required";
  // One non-empty name is enough, while a list such as ["", ""] is still refused.
  for (const auto& name : request.table_names)
    if (!name.empty()) return std::nullopt;
  return "tableNames must contain at least one table";
}

std::vector<std::string> distinct_table_names(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& name : names)
    if (!name.empty() && seen.insert(name).second) out.push_back(name);
  return out;
}

}  // namespace qv
