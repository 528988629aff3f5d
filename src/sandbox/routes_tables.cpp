// Target table creation: existence check, CREATE TABLE statement generation
// and execution on the pipeline's target database.
#include <fmt/format.h>

#include "core/text.h"
#include "sandbox/router.h"
#include "sandbox/state.h"

namespace qv::sandbox {
namespace {

Json& target_agent(SandboxState& s, Json& pipeline) {
  for (auto& a : pipeline["agents"])
    if (a.value("agentType", std::string()) == "TARGET") {
      if (a.value("database", std::string()).empty()) a["database"] = agent_id_of(a) + "-db";
      return a;
    }
  throw HubError(400, "Pipeline " + pipeline.value("pipelineId", std::string()) + " has no target agent");
}

bool truthy(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) {
    std::string t = to_lower(trim(v.get<std::string>()));
    return t == "1" || t == "t" || t == "y" || t == "yes" || t == "true";
  }
  return false;
}

std::optional<long> positive(const Json& column, const char* key) {
  if (!column.contains(key) || !column[key].is_number()) return std::nullopt;
  long v = column[key].get<long>();
  if (v <= 0) return std::nullopt;
  return v;
}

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

std::string quoted(const std::string& name) { return "\"" + replace_all(name, "\"", "\"\"") + "\""; }

std::string statement_for(const std::string& schema, const std::string& table,
                          const std::vector<Column>& columns) {
  std::vector<std::string> lines, keys;
  for (const auto& c : columns) {
    std::string type = c.type;
    if (c.length)
      type += fmt::format("({})", *c.length);
    else if (c.precision)
      type += fmt::format("({},{})", *c.precision, c.scale.value_or(0));
    lines.push_back("  " + quoted(c.name) + " " + type + (c.nullable ? "" : " NOT NULL"));
    if (c.pk.get<bool>()) keys.push_back(quoted(c.name));
  }
  if (!keys.empty()) lines.push_back("  PRIMARY KEY (" + join(keys, ", ") + ")");
  return "CREATE TABLE " + quoted(schema) + "." + quoted(table) + " (\n" + join(lines, ",\n") + "\n)";
}

// 200 with the table when the target database has it (exact name), else 404.
HubResponse table_exists(SandboxState& s, HubRequest& req) {
  Json& p = s.pipeline(req.param("pipeline_id"));
  Json& agent = target_agent(s, p);
  const std::string& schema = req.param("schema_name");
  const std::string& table = req.param("table_name");
  if (const Database* db = s.database_of(agent))
    if (const Schema* sc = db->find_schema(schema))
      if (const Table* t = sc->find_table(table)) return HubResponse::json(table_record(schema, *t));
  throw HubError(404, "Table " + schema + "." + table + " not found");
}

// Answers the statement text (plain text, or a JSON string with the switch
// "createTableStatementForm": "json") and remembers what it stands for.
HubResponse generate_statement(SandboxState& s, HubRequest& req) {
  Json& p = s.pipeline(req.param("pipeline_id"));
  target_agent(s, p);
  if (!req.json.is_object() || !req.json.contains("columns") || !req.json["columns"].is_array() ||
      req.json["columns"].empty())
    throw HubError(400, "Expected a body {\"columns\": [...]} with at least one column");
  std::vector<Column> columns;
  for (const auto& c : req.json["columns"]) columns.push_back(column_from_request(c));
  std::string statement = statement_for(req.param("schema_name"), req.param("table_name"), columns);
  Json cols = Json::array();
  for (const auto& c : req.json["columns"]) cols.push_back(c);
  s.statements[statement] = {{"pipelineId", p["pipelineId"]},
                             {"schema", req.param("schema_name")},
                             {"table", req.param("table_name")},
                             {"columns", cols}};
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
  if (!s.statements.contains(statement) || s.statements[statement]["pipelineId"] != p["pipelineId"])
    throw HubError(400, "The statement was not generated for this pipeline");
  const Json& plan = s.statements[statement];
  std::string schema = plan["schema"], table = plan["table"];
  Database* db = s.database_for_update(agent);
  Schema& sc = db->schema_for_update(schema);
  if (sc.find_table(table)) throw HubError(400, "Table " + schema + "." + table + " already exists");
  Table created{table, {}};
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
