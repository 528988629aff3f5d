// The bulk template: a minimal tables-list document for chosen tables of one
// source schema (whitelist, primary keys and column metadata per table, the
// pipeline's kinds), written as YAML for the operator to refine. Thread-safe
// (stateless).
#pragma once
#include <string>
#include <vector>

#include "app/bulk_requests.h"
#include "core/json.h"
#include "hub/hub_session.h"

namespace qv {

// What discovery gave for one chosen table.
struct TemplateTable {
  std::string name;
  std::vector<std::string> keys;  // primary-key column names, possibly none
  Json columns = Json::array();   // column metadata entries, possibly none
};

// The document: {source_schema: {target, tables: {whitelist, custom},
// sourceType, targetType}}; a table's `columns` only when it has any, each
// kind only when non-empty.
Json bulk_template_document(const std::string& source_schema, const std::string& target_schema,
                            const std::vector<TemplateTable>& tables, const std::string& source_kind,
                            const std::string& target_kind);

// "template_{pipeline_id}_{source_schema}_{timestamp}.yaml".
std::string bulk_template_file_name(const std::string& pipeline_id, const std::string& source_schema,
                                    const std::string& timestamp);

// The Content-Disposition value of a download: "attachment; filename=" and the
// name in double quotes, with quotes, backslashes and control characters of
// the name replaced by "_" (the name carries identifiers from the request).
std::string attachment_disposition(const std::string& file_name);

struct BulkTemplate {
  std::string file_name;
  std::string yaml;  // UTF-8
};

// Builds the template of a request that bulk_template_refusal accepted. The
// pipeline's agents are read first: when they cannot be read or name no
// usable source agent, the hub's error or SourceAgentError is raised (no
// document is made of guesses). A table whose columns cannot be discovered
// gets empty keys and no columns; kinds that cannot be classified are "SQL".
BulkTemplate build_bulk_template(const HubSession& hub, const BulkTemplateRequest& request);

}  // namespace qv
