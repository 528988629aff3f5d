// What a pipeline's source agent can see, for the bulk screens: the source
// agent of a pipeline, its schemas, the tables of one schema, and the primary
// keys and column metadata of one table. The readers of the hub's answers are
// separate pure functions so their rules can be checked without a hub.
// Thread-safe (stateless); hub failures pass to the caller unchanged.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/json.h"
#include "hub/hub_session.h"

namespace qv {

// A pipeline whose agents name no usable source agent.
struct SourceAgentError : Error {
  using Error::Error;
};

// The pipeline's agents (read with secrets). Throws SourceAgentError
// "Unexpected agents payload for pipeline '<id>': <value>" when the value is
// not a list (secrets masked in the text).
Json read_pipeline_agents(const HubSession& hub, const std::string& pipeline_id);
// The first map of `agents` whose agentType is `agent_type`; null when none.
Json first_agent_of_type(const Json& agents, const std::string& agent_type);
// An agent's ID: its agentId, else its id; "" when it has neither.
std::string agent_id_of(const Json& agent);
// The ID of the first SOURCE agent. Throws SourceAgentError "No SOURCE agent
// found for pipeline '<id>'" or "SOURCE agent for pipeline '<id>' is missing
// an ID".
std::string source_agent_id_of(const Json& agents, const std::string& pipeline_id);
// read_pipeline_agents, then source_agent_id_of.
std::string source_agent_id(const HubSession& hub, const std::string& pipeline_id);

// Schema names of a schema discovery answer, in the hub's order, duplicates
// kept. An answer of no known form logs "Unexpected schemas discovery
// response for pipeline ..." and gives none.
std::vector<std::string> schema_names_from_answer(const Json& answer, const std::string& pipeline_id);
// Table names of a table discovery list, sorted; a value that is not a list
// logs "Unexpected tables discovery response ..." and gives none.
std::vector<std::string> table_names_from_answer(const Json& tables, const std::string& pipeline_id,
                                                 const std::string& schema);
// The name of a discovered table entry: the text itself, or the map's name,
// else its tableName; "" when there is none.
std::string listed_table_name(const Json& entry);

// The `columns` list of a column discovery answer; nothing (after a warning
// naming the pipeline, schema and table) when the answer is not a map or has
// no `columns` list.
std::optional<Json> discovered_columns(const Json& answer, const std::string& pipeline_id,
                                       const std::string& schema, const std::string& table);
// Names of the columns whose isPrimaryKey is true, in column order, each once.
std::vector<std::string> primary_key_names(const Json& columns);
// One metadata entry per column with a non-empty name: name, type,
// dataLength, numericPrecision, numericScale, isNullable, id (the 1-based list
// position when the column has none, with a warning), ordinalPosition, and
// charSet when the column has one.
Json column_metadata(const Json& columns, const std::string& schema, const std::string& table);

// The hub calls: each reads the pipeline's agents first.
std::vector<std::string> list_source_schemas(const HubSession& hub, const std::string& pipeline_id);
std::vector<std::string> list_source_tables(const HubSession& hub, const std::string& pipeline_id,
                                            const std::string& schema);
std::vector<std::string> discover_primary_key_names(const HubSession& hub, const std::string& pipeline_id,
                                                    const std::string& schema, const std::string& table);
Json discover_column_metadata_for_table(const HubSession& hub, const std::string& pipeline_id,
                                        const std::string& schema, const std::string& table);

}  // namespace qv
