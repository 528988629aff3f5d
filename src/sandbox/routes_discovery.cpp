// Discovery on an agent's database: schemas, tables, columns, node information.
#include "core/text.h"
#include "sandbox/router.h"
#include "sandbox/state.h"

namespace qv::sandbox {
namespace {

// When database_of finds nothing, a shared static empty Database is returned. The handlers then
// answer with empty lists rather than an error.
const Database& database(SandboxState& s, HubRequest& req, Json** agent_out = nullptr) {
  static const Database empty;
  Json& p = s.pipeline(req.param("pipeline_id"));
  Json& agent = s.agent(p, req.param("agent_id"));
  if (agent_out) *agent_out = &agent;
  const Database* db = s.database_of(agent);
  return db ? *db : empty;
}

// The [offset, offset + limit) window of `count` items; no limit = all.
std::pair<size_t, size_t> page(const HubRequest& req, size_t count) {
  long offset = req.query_int("offset", 0);
  long limit = req.query_int("limit", -1);
  // The offset is clamped to count: offset 3 and limit 2 over 4 items give [3, 4). A negative
  // offset cast to size_t is huge and clamps to count, giving an empty page.
  size_t begin = std::min(count, static_cast<size_t>(offset));
  // Any negative limit, including the default -1, means no limit.
  size_t end = limit < 0 ? count : std::min(count, begin + static_cast<size_t>(limit));
  return {begin, end};
}

// One schema item in the form `form`: "text", a map under that key, or
// "mixed" (text, schema, schemaName, name in turn by position).
Json schema_item(const std::string& form, const std::string& name, size_t position) {
  static const char* const kMixed[] = {"text", "schema", "schemaName", "name"};
  // In mixed form the key cycles by absolute position, so position 5 uses "schema".
  const std::string key = form == "mixed" ? kMixed[position % 4] : form;
  if (key == "text") return name;
  return Json{{key, name}};
}

// List forms: "schemas" or "items" (a map with that list and `total`),
// "list" (the bare list), "emptySchemasThenItems" (an empty `schemas` beside
// the filled `items`), "text" (a JSON text instead of any list).
HubResponse schemas(SandboxState& s, HubRequest& req) {
  const Database& db = database(s, req);
  std::string item_form = s.settings.value("schemasItemForm", std::string("schema"));
  std::string list_form = s.settings.value("schemasListForm", std::string("schemas"));
  // Paging happens before the list form is chosen; total, where present, counts all schemas, not
  // the page.
  auto [begin, end] = page(req, db.schemas.size());
  Json items = Json::array();
  for (size_t i = begin; i < end; ++i) items.push_back(schema_item(item_form, db.schemas[i].name, i));
  if (list_form == "list") return HubResponse::json(items);
  if (list_form == "text") return HubResponse::json("schema discovery is not available");
  if (list_form == "emptySchemasThenItems")
    return HubResponse::json({{"schemas", Json::array()}, {"items", items}, {"total", db.schemas.size()}});
  // Any other list form name becomes the list's key: "items" gives {"items": [...], "total": n}.
  return HubResponse::json({{list_form, items}, {"total", db.schemas.size()}});
}

HubResponse tables(SandboxState& s, HubRequest& req) {
  const Database& db = database(s, req);
  auto schema_name = req.query_value("schema");
  // tableschema is accepted when schema is absent.
  if (!schema_name) schema_name = req.query_value("tableschema");
  if (!schema_name) throw HubError(400, "Query parameter 'schema' is required");
  const Schema* schema = db.find_schema(*schema_name);
  Json items = Json::array();
  // An unknown schema answers an empty list with total 0, not 404. schema is dereferenced only
  // inside a non-empty window, which needs total > 0.
  size_t total = schema ? schema->tables.size() : 0;
  auto [begin, end] = page(req, total);
  for (size_t i = begin; i < end; ++i) items.push_back(table_record(schema->name, schema->tables[i]));
  return HubResponse::json({{"tables", items}, {"total", total}});
}

HubResponse columns(SandboxState& s, HubRequest& req) {
  const Database& db = database(s, req);
  auto schema_name = req.query_value("tableschema");
  auto table_name = req.query_value("tablename");
  if (!schema_name || !table_name)
    throw HubError(400, "Query parameters 'tableschema' and 'tablename' are required");
  // Faults on demand: "discoveryFaults": {"noColumnIds": ["schema.table"],
  // "noColumnsMember": ["schema.table"]}.
  std::string qualified = *schema_name + "." + *table_name;
  Json faults = s.settings.value("discoveryFaults", Json::object());
  auto listed = [&](const char* key) {
    for (const auto& name : faults.value(key, Json::array()))
      if (name == qualified) return true;
    return false;
  };
  // Checked before any lookup: the answer has no columns key at all.
  if (listed("noColumnsMember")) return HubResponse::json({{"tableName", *table_name}});
  const Schema* schema = db.find_schema(*schema_name);
  const Table* table = schema ? schema->find_table(*table_name) : nullptr;
  // An unknown schema or table answers an empty column list.
  if (!table) return HubResponse::json({{"columns", Json::array()}});
  const bool without_ids = listed("noColumnIds");
  // The cached text is used only in the normal form. A table listed under noColumnIds is rebuilt
  // every time and never cached, so the cache always holds ids.
  if (!without_ids && !table->columns_answer.empty()) return HubResponse::json_text(table->columns_answer);
  Json cols = Json::array();
  for (size_t i = 0; i < table->columns.size(); ++i) {
    // Column ids are 1-based positions in the table.
    cols.push_back(column_record(table->columns[i], static_cast<int>(i + 1)));
    if (without_ids) cols.back().erase("id");
  }
  HubResponse answer = HubResponse::json({{"columns", cols}});
  // The first normal answer is kept on the table, and later calls return those same bytes.
  if (!without_ids) table->columns_answer = answer.body;
  return answer;
}

HubResponse node_info(SandboxState& s, HubRequest& req) {
  Json* agent = nullptr;
  database(s, req, &agent);
  // Node information is keyed by the lower-cased agent tag and falls back to a "_default" entry;
  // with neither, the answer is 404.
  std::string tag = to_lower(agent->value("agentTag", std::string()));
  Json info;
  if (s.node_info.contains(tag))
    info = s.node_info[tag];
  else if (s.node_info.contains("_default"))
    info = s.node_info["_default"];
  else
    throw HubError(404, "No node information for agent " + agent_id_of(*agent));
  Json out = {{"agentId", agent_id_of(*agent)}, {"agentTag", agent->value("agentTag", std::string())}};
  // Info entries are laid over agentId and agentTag, so an info key of the same name replaces
  // them.
  for (const auto& [k, v] : info.items()) out[k] = v;
  return HubResponse::json(out);
}

}  // namespace

void add_discovery_routes(Router& r) {
  r.add("GET", "/pipelines/{pipeline_id}/agents/{agent_id}/discovery/schemas", schemas);
  r.add("GET", "/pipelines/{pipeline_id}/agents/{agent_id}/discovery/tables", tables);
  r.add("GET", "/pipelines/{pipeline_id}/agents/{agent_id}/discovery/columns", columns);
  r.add("GET", "/pipelines/{pipeline_id}/agents/{agent_id}/discovery/node-info", node_info);
}

}  // namespace qv::sandbox
