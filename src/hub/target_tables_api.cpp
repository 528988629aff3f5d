/*
 * Builds the hub paths of a pipeline's target tables and sends the existence check, the statement
 * generation and the statement run through fetch_vantor. The check and the generation share
 * table_path, so both address the same encoded table name.
 */
#include "hub/target_tables_api.h"

#include "core/text.h"
#include "hub/hub_paths.h"

namespace qv {
namespace {

std::string table_path(const std::string& pipeline_id, const std::string& schema_name,
                       const std::string& table_name) {
  // Only the table name goes through url_encode_segment. The schema name is inserted exactly as
  // given.
  return hub_paths::pipeline(pipeline_id) + "/config/entities/schemas/" + schema_name + "/tables/" +
         url_encode_segment(table_name);
}

}  // namespace

Json get_target_table(const HubSession& hub, const std::string& pipeline_id, const std::string& schema_name,
                      const std::string& table_name, bool absence_expected) {
  RequestOptions options;
  // Listing 404 in expected_error_statuses only changes how fetch_vantor treats that status; any
  // other error status is handled as usual.
  if (absence_expected) options.expected_error_statuses = {404};
  return fetch_vantor(hub, table_path(pipeline_id, schema_name, table_name), "GET", options);
}

Json generate_create_table_statement(const HubSession& hub, const std::string& pipeline_id,
                                     const std::string& schema_name, const std::string& table_name,
                                     const Json& columns) {
  RequestOptions options;
  // The columns are sent as given, wrapped under the single key "columns".
  options.body = Json{{"columns", columns}};
  return fetch_vantor(hub, table_path(pipeline_id, schema_name, table_name) + "/statements/create-table", "PUT",
                      options);
}

Json run_create_table_statement(const HubSession& hub, const std::string& pipeline_id, const Json& statement) {
  RequestOptions options;
  options.body = Json{{"statement", statement}};
  // This path sits at the pipeline's entities level, not below a table, so the statement alone
  // carries what it creates.
  return fetch_vantor(hub, hub_paths::pipeline(pipeline_id) + "/config/entities/statements/create-table", "PUT",
                      options);
}

}  // namespace qv
