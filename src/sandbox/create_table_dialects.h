// The sandbox hub's CREATE TABLE statements: what a relational target of
// each agent type would be sent, in that database's own dialect (identifier
// quoting, type arguments, primary key clause). Thread-safe (pure).
#pragma once
#include <string>
#include <vector>

#include "sandbox/database.h"

namespace qv::sandbox {

// The statement for a table of `columns` in `schema`, for the agent type
// `agent_tag` (e.g. "postgresql", "sqlserver", "mysql"); unknown relational
// types get the standard double-quoted form.
std::string create_table_statement(const std::string& agent_tag, const std::string& schema,
                                   const std::string& table, const std::vector<Column>& columns);

}  // namespace qv::sandbox
