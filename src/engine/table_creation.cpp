// Target table existence and creation through the hub.
#include "engine/table_creation.h"

#include <fmt/format.h>

#include "core/secrets.h"
#include "core/text.h"
#include "hub/target_tables_api.h"
#include "log/log.h"

namespace qv {
namespace {

// Existence is shown by the call returning: a failed lookup is expected to surface as an
// exception, which table_exists catches.
bool exists_under(const TableCreationContext& context, const std::string& schema_name, const std::string& table_name) {
  get_target_table(context.hub, context.pipeline_id, schema_name, table_name, context.create_table_setting);
  return true;
}

std::string statement_text(const Json& answer) {
  // A text answer is the statement as it is; any other answer is shown as JSON text.
  return answer.is_string() ? answer.get<std::string>() : to_json_text(answer);
}

}  // namespace

bool table_exists(const TableCreationContext& context, const std::string& schema_name,
                  const std::string& table_name) {
  try {
    // When set, the hook replaces the first lookup and is called without the schema or table name.
    if (context.first_existence_check)
      context.first_existence_check();
    else
      exists_under(context, schema_name, table_name);
    log_info(fmt::format("Table {} exists in schema {}", table_name, schema_name));
    return true;
  } catch (const std::exception& e) {
    log_info(fmt::format("Initial table existence check failed for {}: {}", table_name, e.what()));
  }
  std::string alternate;
  // Only one alternate is tried: lowercase when it differs, else uppercase. "Orders" tries
  // "orders", "orders" tries "ORDERS", and a name without letters such as "_1" returns false at
  // once.
  if (const std::string lower = to_lower(table_name); lower != table_name) {
    alternate = lower;
    log_info("Trying lowercase version: " + alternate);
  } else if (const std::string upper = to_upper(table_name); upper != table_name) {
    alternate = upper;
    log_info("Trying uppercase version: " + alternate);
  } else {
    return false;
  }
  try {
    exists_under(context, schema_name, alternate);
    log_info(fmt::format("Table {} exists in schema {} (using alternate casing)", alternate, schema_name));
    return true;
  } catch (const std::exception& e) {
    log_info(fmt::format("Alternate casing check also failed for {}: {}", alternate, e.what()));
    return false;
  }
}

void handle_table_creation(const TableCreationContext& context, const TableCreationInputs& inputs) {
  const std::string& table = inputs.target_table_name;
  if (table_exists(context, inputs.target_schema, table)) {
    log_info("table: " + table + " already exists");
    return;
  }
  // Existence is checked even when creation is off, so the log still shows which tables are
  // missing.
  if (!context.create_table_setting) {
    log_info("table: " + table + " does not exists, skipping creation as CREATE_TABLE_IF_NOT_EXISTS is false");
    return;
  }
  log_info("table: " + table + " does not exists, creating it");
  const std::optional<Json> columns = build_table_columns(context, inputs);
  // No columns means the entry used the mapping form; an empty list still goes on.
  if (!columns) return;
  log_info("table data: " + masked_json_text(Json{{"columns", *columns}}));
  // Plan mode records the table and returns before any hub write or stop point.
  if (context.plan) {
    context.plan->add_table(inputs.target_schema, table);
    log_info(fmt::format("Plan: table {}.{} would be created", inputs.target_schema, table));
    return;
  }
  // Checked before generating, so a stop requested meanwhile leaves nothing sent to the generator.
  stop_point(context.stop);
  const Json statement =
      generate_create_table_statement(context.hub, context.pipeline_id, inputs.target_schema, table, *columns);
  log_info("create table statement: " + statement_text(statement));
  stop_point(context.stop);  // the generated statement creates nothing until it is run
  run_create_table_statement(context.hub, context.pipeline_id, statement);
  // on_created is called only after the statement ran without raising.
  if (context.on_created) context.on_created(inputs.target_schema, table);
}

}  // namespace qv
