// Creating a missing target table through the hub: the existence check with
// its retry under the other letter case, the column records the hub's
// statement generator reads, and the generated statement run by the hub.
// The program itself never writes SQL. Thread-safe (no shared state).
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/json.h"
#include "engine/run_settings.h"
#include "hub/hub_session.h"

namespace qv {

// What the table steps of one call work with.
struct TableCreationContext {
  HubSession hub;
  std::string pipeline_id;
  Json source_node_info = Json::object();
  Json target_node_info = Json::object();
  // CREATE_TABLE_IF_NOT_EXISTS as the caller has it: on, a 404 of the
  // existence check is expected (logged as information) and a missing table
  // is created; off, a missing table is only reported.
  bool create_table_setting = true;
  // The operator's stop, looked at before each statement step so that a
  // stopped run sends nothing more (null: never stopped).
  std::shared_ptr<StopSignal> stop;
  // Answers the first existence check (the table under its own name) in
  // place of asking the hub, as get_target_table would (e.g. a read made
  // ahead of time); empty: the hub is asked.
  std::function<Json()> first_existence_check;
  // Told once the hub has run a create statement for a table.
  std::function<void(const std::string& schema, const std::string& table)> on_created;
  // Plan mode: a missing table is recorded here instead of being created.
  RunPlan* plan = nullptr;
};

struct TableCreationInputs {
  std::string target_table_name;
  std::string target_schema;
  Json key_columns;             // maps with name and/or alias, or plain names
  Json source_columns_answer;   // the column discovery answer of the source table
  Json entry;                   // the table entry (null or an empty map when none)
};

// The table exists under its name, or under its all-lower-case name (for a
// name that is not all lower case), else its all-upper-case name. Any
// failure of a check counts as "not there".
bool table_exists(const TableCreationContext& context, const std::string& schema_name,
                  const std::string& table_name);

// The type as given: lengths, precision and scale travel in their own fields.
std::string format_column_type(const std::string& type);
// A length for `type`: character and binary types of the list (raw, char,
// nchar, binary, varchar, varchar2, nvarchar2, varbinary) get 1024 for a
// length that is not a positive whole number; other types keep theirs (0
// when unreadable).
long normalise_column_length(const std::string& type, const Json& length);

// The column records of the table to create (every member present, absent
// values null), from targetOnlyColumns, else the entry's column metadata,
// else the discovered source columns. nullopt when the entry's `columns`
// holds column mappings: such tables are not created.
std::optional<Json> build_table_columns(const TableCreationContext& context, const TableCreationInputs& inputs);

// Checks, and creates the table when it is missing and the setting is on.
// Hub errors of the statement steps propagate.
void handle_table_creation(const TableCreationContext& context, const TableCreationInputs& inputs);

}  // namespace qv
