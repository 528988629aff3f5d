/*
 * Starts and finishes the stand-alone schema commands. start_schema_command reads the pipeline
 * configuration, requires two agents (one SOURCE and one TARGET) and fetches the source schema's
 * tables. section_tables, skipped_by_filters and custom_entry then decide which discovered tables
 * a command handles and with what per-table settings. run_schema_command wraps the command's work
 * so that both success and failure end with their own log line and lockfile marker.
 */
#include "engine/schema_commands.h"

#include <fmt/format.h>

#include "core/errors.h"
#include "core/secrets.h"
#include "core/text.h"
#include "engine/column_shaping.h"
#include "hub/discovery_api.h"
#include "log/log.h"

namespace qv {
namespace {

// Logs the failure and sets the failure marker before raising, so a caller that catches the Error
// still leaves the run marked as failed.
[[noreturn]] void fail_reported(const std::string& message) {
  log_failure(message);
  lockfile_failure();
  throw Error(message);
}

// agentId wins; id is used when agentId is absent, null or gives empty text, and a non-object
// agent yields "".
std::string agent_id_of(const Json& agent) {
  if (!agent.is_object()) return "";
  std::string id = agent.contains("agentId") && !agent["agentId"].is_null() ? scalar_text(agent["agentId"]) : "";
  if (id.empty() && agent.contains("id") && !agent["id"].is_null()) id = scalar_text(agent["id"]);
  return id;
}

// A missing or non-array list yields an empty set; null entries are dropped and the others are
// taken as text.
std::set<std::string> names_of(const Json& map, const char* key) {
  std::set<std::string> names;
  if (map.is_object() && map.contains(key) && map[key].is_array())
    for (const auto& v : map[key])
      if (!v.is_null()) names.insert(scalar_text(v));
  return names;
}

}  // namespace

SchemaCommandStart start_schema_command(const HubSession& hub, const std::string& pipeline_id,
                                        const std::string& source_schema, const std::string& source_type,
                                        const std::string& target_type, bool target_must_be_sql) {
  const Json config = get_pipeline_config(hub, pipeline_id, true);
  const Json agents = config.is_object() && config.contains("agents") ? config["agents"] : Json::array();
  const size_t count = agents.is_array() ? agents.size() : 0;
  if (count != 2) fail_reported(fmt::format("Expected 2 agents, found {}", count));
  // This check raises directly, so unlike the agent and table checks it is not logged or marked as
  // a failure here.
  if (target_must_be_sql && to_lower(target_type) != "sql") throw Error("invalid target_type " + target_type);
  SchemaCommandStart start;
  for (const auto& agent : agents) {
    const std::string kind = agent.is_object() && agent.contains("agentType") ? scalar_text(agent["agentType"]) : "";
    // Only the first agent of each kind is kept, so two SOURCE agents leave the target null and
    // fail below.
    if (kind == "SOURCE" && start.source_agent.is_null()) start.source_agent = agent;
    if (kind == "TARGET" && start.target_agent.is_null()) start.target_agent = agent;
  }
  if (start.source_agent.is_null() || start.target_agent.is_null()) {
    auto text = [](const Json& a) { return a.is_null() ? std::string("None") : masked_json_text(a); };
    fail_reported(fmt::format("Could not find required agents. Source ({}): {}, Target ({}): {}", source_type,
                              text(start.source_agent), target_type, text(start.target_agent)));
  }
  start.source_agent_id = agent_id_of(start.source_agent);
  start.target_agent_id = agent_id_of(start.target_agent);
  start.tables = get_agent_tables(hub, pipeline_id, start.source_agent_id, source_schema);
  if (!start.tables.is_array() || start.tables.empty()) fail_reported("No tables found in schema " + source_schema);
  return start;
}

SectionTables section_tables(const Json& section) {
  SectionTables out;
  // Without an object `tables`, every filter stays empty, so only the "sys" rule can skip a table.
  if (!section.is_object() || !section.contains("tables") || !section["tables"].is_object()) return out;
  const Json& tables = section["tables"];
  out.whitelist = names_of(tables, "whitelist");
  out.blacklist = names_of(tables, "blacklist");
  if (tables.contains("custom") && tables["custom"].is_object()) out.custom = tables["custom"];
  return out;
}

std::string discovered_table_name(const Json& table) {
  if (table.is_string()) return table.get<std::string>();
  if (table.is_object() && table.contains("name") && !table["name"].is_null()) return scalar_text(table["name"]);
  return "";
}

// The prefix test is case-sensitive, so "SYSLOG" is kept. The blacklist wins over the whitelist: a
// name in both is skipped.
bool skipped_by_filters(const SectionTables& tables, const std::string& table_name) {
  return table_name.rfind("sys", 0) == 0 || tables.blacklist.count(table_name) > 0 ||
         (!tables.whitelist.empty() && tables.whitelist.count(table_name) == 0);
}

Json custom_entry(const SectionTables& tables, const std::string& table_name, bool warn_empty) {
  if (!tables.custom.contains(table_name)) return Json::object();
  const Json& entry = tables.custom[table_name];
  if (entry.is_null()) {
    if (warn_empty)
      log_warning(fmt::format(
          "Warning: Custom config for table {} is present but empty in YAML. Converting to empty dict.", table_name));
    return Json::object();
  }
  // An entry that is neither null nor an object is also replaced by {}, without a warning.
  return entry.is_object() ? entry : Json::object();
}

bool run_schema_command(const std::string& success_line, bool skip_errors, const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& e) {
    log_failure(std::string("Error: ") + e.what());
    lockfile_failure();
    // Only std::exception is caught, and the bare throw raises the original exception with its own
    // type.
    if (!skip_errors) throw;
    log_warning("Skipping error due to skip_errors=True");
    return false;
  }
  log_success(success_line);
  lockfile_complete();
  return true;
}

}  // namespace qv
