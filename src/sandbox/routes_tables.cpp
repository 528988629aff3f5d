// Target table creation: existence check, CREATE TABLE statement generation
// and execution on the pipeline's target database.
#include <fmt/format.h>

#include "core/text.h"
#include "sandbox/create_table_dialects.h"
#include "sandbox/router.h"
#include "sandbox/state.h"

namespace qv::sandbox {
namespace {

Json& target_agent(SandboxState& s, Json& pipeline) {
  // The first TARGET agent in the pipeline's agent list is used. A missing or empty database name
  // is filled in as "<agent id>-db" and written back into the pipeline.
  for (auto& a : pipeline["agents"])
    if (a.value("agentType", std::string()) == "TARGET") {
      if (a.value("database", std::string()).empty()) a["database"] = agent_id_of(a) + "-db";
      return a;
    }
  throw HubError(400, "Pipeline " + pipeline.value("pipelineId", std::string()) + " has no target agent");
}

// Strings are trimmed and lower-cased first, so " Yes " is true while "false", "0" and "" are
// false. Any non-zero number is true. Null, arrays and objects are false.
bool truthy(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) {
    std::string t = to_lower(trim(v.get<std::string>()));
    return t == "1" || t == "t" || t == "y" || t == "yes" || t == "true";
  }
  return false;
}

// Gives no value when the member is missing, not a number, zero or negative.
std::optional<long> positive(const Json& column, const char* key) {
  if (!column.contains(key) || !column[key].is_number()) return std::nullopt;
  long v = column[key].get<long>();
  if (v <= 0) return std::nullopt;
  return v;
}

// The type defaults to VARCHAR. A scale is set only when a precision is given, and defaults to 0.
// A primary key is never nullable, whatever isNullable says; otherwise nullable is the default.
// Example: {"name": "id", "isPK": "yes", "isNullable": true} gives a non-nullable primary key.
Column column_from_request(const Json& j) {
  Column c;
  c.name = j.value("name", std::string());
  if (c.name.empty()) throw HubError(400, "A column has no name");
  c.type = j.contains("dataType") && j["dataType"].is_string() ? j["dataType"].get<std::string>() : "VARCHAR";
  c.length = positive(j, "charMaxLength");
  c.precision = positive(j, "numPrec");
  if (c.precision) c.scale = j.contains("numScale") && j["numScale"].is_number() ? j["numScale"].get<long>() : 0;
  bool pk = truthy(j.value("isPK", Json(false)));
  c.pk = pk;
  c.nullable = !pk && (!j.contains("isNullable") || truthy(j["isNullable"]));
  return c;
}

// Relational agent types (catalog type "RDBMS") take CREATE TABLE
// statements; a tag the catalog does not know counts as relational.
bool relational(const SandboxState& s, const std::string& tag) {
  // The catalog may be an array, or an object whose "data" list (or else "items" list) holds the
  // entries. Any other shape counts every tag as relational. The first entry whose internalName
  // matches the tag in any letter case decides the result.
  Json entries = s.agent_catalog;
  if (entries.is_object()) entries = entries.value("data", entries.value("items", Json::array()));
  if (!entries.is_array()) return true;
  for (const auto& e : entries)
    if (e.is_object() && equals_ci(e.value("internalName", std::string()), tag))
      return e.value("type", std::string()) == "RDBMS";
  return true;
}

// The table of that name: exactly, or in any letter case when the switch
// "targetTableNamesCaseInsensitive" is on (targets that fold names).
const Table* find_target_table(const SandboxState& s, const Schema& schema, const std::string& name) {
  // An exact match always wins. The case-insensitive fallback returns the first match in schema
  // order.
  if (const Table* t = schema.find_table(name)) return t;
  if (!s.settings.value("targetTableNamesCaseInsensitive", false)) return nullptr;
  for (const auto& t : schema.tables)
    if (equals_ci(t.name, name)) return &t;
  return nullptr;
}

// 200 with the table when the target database has it (exact name), else 404.
HubResponse table_exists(SandboxState& s, HubRequest& req) {
  Json& p = s.pipeline(req.param("pipeline_id"));
  Json& agent = target_agent(s, p);
  const std::string& schema = req.param("schema_name");
  const std::string& table = req.param("table_name");
  // A missing database or schema answers the same 404 as a missing table.
  if (const Database* db = s.database_of(agent))
    if (const Schema* sc = db->find_schema(schema))
      if (const Table* t = find_target_table(s, *sc, table)) return HubResponse::json(table_record(schema, *t));
  throw HubError(404, "Table " + schema + "." + table + " not found");
}

// Answers the statement text in the target agent type's dialect (plain
// text, or a JSON string with the switch "createTableStatementForm": "json")
// and remembers what it stands for. Non-relational targets refuse.
HubResponse generate_statement(SandboxState& s, HubRequest& req) {
  Json& p = s.pipeline(req.param("pipeline_id"));
  const std::string tag = target_agent(s, p).value("agentTag", std::string());
  if (!relational(s, tag))
    throw HubError(400, "Agent type " + tag + " does not support CREATE TABLE statements");
  if (!req.json.is_object() || !req.json.contains("columns") || !req.json["columns"].is_array() ||
      req.json["columns"].empty())
    throw HubError(400, "Expected a body {\"columns\": [...]} with at least one column");
  std::vector<Column> columns;
  for (const auto& c : req.json["columns"]) columns.push_back(column_from_request(c));
  // The statement text is the key for its plan. Generating the same text again, from any pipeline,
  // replaces the plan; this is why run_statement checks the pipeline id. The columns are kept as
  // the request's JSON and parsed again when the statement runs.
  std::string statement = create_table_statement(tag, req.param("schema_name"), req.param("table_name"), columns);
  Json cols = Json::array();
  for (const auto& c : req.json["columns"]) cols.push_back(c);
  s.statements[statement] = {{"pipelineId", p["pipelineId"]},
                             {"schema", req.param("schema_name")},
                             {"table", req.param("table_name")},
                             {"columns", cols}};
  // In the json form the answer is the statement as a quoted JSON string instead of plain text.
  if (s.settings.value("createTableStatementForm", std::string("text")) == "json")
    return HubResponse::json(statement);
  return HubResponse::text(statement);
}

HubResponse run_statement(SandboxState& s, HubRequest& req) {
  Json& p = s.pipeline(req.param("pipeline_id"));
  Json& agent = target_agent(s, p);
  if (!req.json.is_object() || !req.json.contains("statement") || !req.json["statement"].is_string())
    throw HubError(400, "Expected a body {\"statement\": \"...\"}");
  std::string statement = req.json["statement"];
  // The statement must match a generated text byte for byte. The plan is not removed after a run,
  // so running it a second time answers "already exists".
  if (!s.statements.contains(statement) || s.statements[statement]["pipelineId"] != p["pipelineId"])
    throw HubError(400, "The statement was not generated for this pipeline");
  const Json& plan = s.statements[statement];
  std::string schema = plan["schema"], table = plan["table"];
  Database* db = s.database_for_update(agent);
  Schema& sc = db->schema_for_update(schema);
  // Uses the same letter-case rule as the existence check, so a table reported as present is never
  // created twice.
  if (find_target_table(s, sc, table)) throw HubError(400, "Table " + schema + "." + table + " already exists");
  Table created{table, {}};
  // The table's columns come from the stored request columns, not from the statement text, so they
  // match what was sent when the statement was generated.
  for (const auto& c : plan["columns"]) created.columns.push_back(column_from_request(c));
  sc.tables.push_back(std::move(created));
  return HubResponse::json({{"message", "Table " + schema + "." + table + " created"},
                            {"table", table_record(schema, sc.tables.back())}});
}

}  // namespace

void add_table_routes(Router& r) {
  r.add("GET", "/pipelines/{pipeline_id}/config/entities/schemas/{schema_name}/tables/{table_name}",
        table_exists);
  r.add("PUT",
        "/pipelines/{pipeline_id}/config/entities/schemas/{schema_name}/tables/{table_name}/statements/create-table",
        generate_statement);
  r.add("PUT", "/pipelines/{pipeline_id}/config/entities/statements/create-table", run_statement);
}

}  // namespace qv::sandbox
