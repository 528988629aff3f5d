// What the stand-alone schema commands (create_all_tables,
// create_user_defined_functions) share: reading the pipeline and checking its
// two agents and the source schema's tables, the schema section and table
// filters of the document, and the way a command records its outcome (run
// markers, "Error: ..." and skip-errors). Single-threaded, like a command.
#pragma once
#include <functional>
#include <set>
#include <string>

#include "core/json.h"
#include "hub/hub_session.h"

namespace qv {

struct SchemaCommandStart {
  Json source_agent;
  Json target_agent;
  std::string source_agent_id;
  std::string target_agent_id;
  Json tables = Json::array();  // the source schema's discovered tables
};

// Reads the pipeline configuration (with secrets) and checks: exactly two
// agents, a "sql" target kind when `target_must_be_sql`, a SOURCE and a
// TARGET agent, and tables in the source schema. Failures are raised as
// qv::Error; those of the agent and table checks are first logged as
// failures with the failure marker.
SchemaCommandStart start_schema_command(const HubSession& hub, const std::string& pipeline_id,
                                        const std::string& source_schema, const std::string& source_type,
                                        const std::string& target_type, bool target_must_be_sql);

// The whitelist, blacklist and `custom` of a schema section's `tables`.
struct SectionTables {
  std::set<std::string> whitelist;
  std::set<std::string> blacklist;
  Json custom = Json::object();
};
SectionTables section_tables(const Json& section);

// A discovered table's name ("" when it has none).
std::string discovered_table_name(const Json& table);
// Names beginning with "sys", blacklisted, or missing from a non-empty
// whitelist (exact names) are skipped.
bool skipped_by_filters(const SectionTables& tables, const std::string& table_name);
// The table's entry of `custom` ({} when none; a null entry becomes {} with
// the "present but empty" warning when `warn_empty`).
Json custom_entry(const SectionTables& tables, const std::string& table_name, bool warn_empty);

// Runs a command's work and records its outcome: success line and
// completion marker; or "Error: ..." with the failure marker, then the
// error raised again, or with `skip_errors` the skip warning. Returns true
// when the work completed.
bool run_schema_command(const std::string& success_line, bool skip_errors, const std::function<void()>& work);

}  // namespace qv
