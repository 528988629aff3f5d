/*
 * Builds the YAML template for chosen tables. It reads the pipeline's agents once and takes the
 * source agent and the classified kinds from them. It then makes one column discovery per distinct
 * table for its keys and column metadata. The results go into one document keyed by schema, which
 * yaml_dump writes out, under a file name with pipeline, schema and local timestamp. Failures to
 * discover a table or classify kinds are logged and fall back to empty data or SQL. Errors from
 * reading the agents propagate.
 */
#include "app/bulk_template.h"

#include <fmt/format.h>

#include "app/source_discovery.h"
#include "core/text.h"
#include "hub/discovery_api.h"
#include "hub/hub_operations.h"
#include "log/log.h"
#include "yaml/yaml.h"

namespace qv {
namespace {


// Keys and metadata of one table from one column discovery.
TemplateTable discover_template_table(const HubSession& hub, const std::string& pipeline_id,
                                      const std::string& agent_id, const std::string& schema,
                                      const std::string& table) {
  // A table keeps no keys and an empty columns array when discovery fails or finds no columns.
  TemplateTable out{table, {}, Json::array()};
  try {
    Json answer = get_table_columns(hub, pipeline_id, agent_id, schema, table);
    // When discovered_columns gives nothing, keys and columns stay empty and nothing is logged.
    if (auto columns = discovered_columns(answer, pipeline_id, schema, table)) {
      out.keys = primary_key_names(*columns);
      out.columns = column_metadata(*columns, schema, table);
    }
  } catch (const std::exception& e) {
    // One discovery serves both: its failure leaves the table without keys
    // and without columns.
    log_exception(fmt::format("Failed to discover primary keys for {}.{} on pipeline {}: {}", escape_control_characters(schema),
                              escape_control_characters(table), escape_control_characters(pipeline_id), e.what()),
                  e);
    log_error(fmt::format("Failed to discover column metadata for {}.{} on pipeline {}: {}", escape_control_characters(schema),
                          escape_control_characters(table), escape_control_characters(pipeline_id), e.what()));
  }
  return out;
}

// Classification errors are logged and both kinds become SQL, so a template is still made.
std::pair<std::string, std::string> template_kinds(const Json& agents, const std::string& pipeline_id) {
  try {
    auto [source, target] = infer_schema_types_from_agents_list(agents);
    return {source.value_or("SQL"), target.value_or("SQL")};
  } catch (const std::exception& e) {
    log_exception("Failed to infer schema types for bulk template on pipeline " + escape_control_characters(pipeline_id), e);
    return {"SQL", "SQL"};
  }
}

}  // namespace

Json bulk_template_document(const std::string& source_schema, const std::string& target_schema,
                            const std::vector<TemplateTable>& tables, const std::string& source_kind,
                            const std::string& target_kind) {
  Json whitelist = Json::array();
  Json custom = Json::object();
  // Each table joins the whitelist and gets a custom entry with its keys. build_bulk_template
  // passes distinct names, so no custom entry is overwritten.
  for (const auto& t : tables) {
    whitelist.push_back(t.name);
    Json entry = Json::object();
    entry["keys"] = t.keys;
    if (t.columns.is_array() && !t.columns.empty()) entry["columns"] = t.columns;
    custom[t.name] = std::move(entry);
  }
  Json section = Json::object();
  section["target"] = target_schema;
  section["tables"] = Json::object();
  section["tables"]["whitelist"] = std::move(whitelist);
  section["tables"]["custom"] = std::move(custom);
  // Unlike selection_document, this document has no "schemas" wrapper; the source schema name is
  // the top key.
  if (!source_kind.empty()) section["sourceType"] = source_kind;
  if (!target_kind.empty()) section["targetType"] = target_kind;
  Json document = Json::object();
  document[source_schema] = std::move(section);
  return document;
}

std::string bulk_template_file_name(const std::string& pipeline_id, const std::string& source_schema,
                                    const std::string& timestamp) {
  // Request identifiers go in unchanged: ("p1", "sales", "T") gives "template_p1_sales_T.yaml".
  return "template_" + pipeline_id + "_" + source_schema + "_" + timestamp + ".yaml";
}

std::string attachment_disposition(const std::string& file_name) {
  std::string name = file_name;
  // Replacing these characters keeps the header on one line and the quoted value closed, so a"b
  // becomes a_b.
  for (char& c : name)
    if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
  return "attachment; filename=\"" + name + "\"";
}

BulkTemplate build_bulk_template(const HubSession& hub, const BulkTemplateRequest& request) {
  const Json agents = read_pipeline_agents(hub, request.pipeline_id);
  // The source agent is resolved before any discovery, so an unusable agent list stops the build
  // before any table is discovered.
  const std::string agent_id = source_agent_id_of(agents, request.pipeline_id);
  const auto [source_kind, target_kind] = template_kinds(agents, request.pipeline_id);

  std::vector<TemplateTable> tables;
  for (const auto& name : distinct_table_names(request.table_names))
    tables.push_back(discover_template_table(hub, request.pipeline_id, agent_id, request.source_schema, name));

  Json document = bulk_template_document(request.source_schema, request.target_schema, tables, source_kind,
                                         target_kind);
  return BulkTemplate{bulk_template_file_name(request.pipeline_id, request.source_schema, local_timestamp()),
                      yaml_dump(document)};
}

}  // namespace qv
