// Hub calls of target table creation: whether a table exists, the generated
// CREATE TABLE statement and running it. The schema name goes into the path
// as it is; the table name is percent-encoded with every reserved character,
// "/" included. Failures propagate as VantorRequestError. Thread-safe
// (stateless).
#pragma once
#include <string>

#include "core/json.h"
#include "hub/hub_session.h"

namespace qv {

// GET /pipelines/{pipeline_id}/config/entities/schemas/{schema_name}/tables/{encoded_table_name}
// Any success means the table exists; 404 means it does not. With
// `absence_expected`, a 404 is logged at information level only (it still
// raises).
Json get_target_table(const HubSession& hub, const std::string& pipeline_id, const std::string& schema_name,
                      const std::string& table_name, bool absence_expected);
// PUT .../schemas/{schema_name}/tables/{encoded_table_name}/statements/create-table
//     {"columns": [...]}: the answer is the statement text.
Json generate_create_table_statement(const HubSession& hub, const std::string& pipeline_id,
                                     const std::string& schema_name, const std::string& table_name,
                                     const Json& columns);
// PUT /pipelines/{pipeline_id}/config/entities/statements/create-table {"statement"}
// The statement is sent as the hub gave it (text, or whatever JSON came).
Json run_create_table_statement(const HubSession& hub, const std::string& pipeline_id, const Json& statement);

}  // namespace qv
