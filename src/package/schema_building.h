// Rebuilding the schema sections of a tables-list document from a
// pipeline's stored entities: single-table and document entities become
// table entries (with "@@" keys for further entities of one source table),
// multi-table entities become chain members. Entities that cannot be placed
// are left out with a warning. Not thread-safe for one model.
#pragma once
#include "core/json.h"
#include "package/entity_reading.h"
#include "package/template_model.h"

namespace qv::package {

// The working model, built in entity order.
TemplateModel build_schemas_from_entities(const Json& entities, const GroupMaps& groups);
// One entity into the model (skipped with a warning when it lacks its source
// or target agent entity; skipped silently without a name).
void add_entity_to_model(TemplateModel& model, const Json& entity, const GroupMaps& groups);

// One single-table (or document) entity into the model.
void add_single_table_entity(TemplateModel& model, const Json& entity, const Json& source, const Json& target,
                             const GroupMaps& groups);
// One multi-table entity: its member tables into the model.
void add_multi_table_entity(TemplateModel& model, const Json& entity, const Json& source, const Json& target,
                            const GroupMaps& groups);

// The group name of an entity's groupId; "" for none or the default group.
std::string entity_group_name(const Json& entity, const GroupMaps& groups);
// whereClause of tablesProperties["{schema}.{table}"], "" when absent or empty.
std::string where_clause_of(const Json& agent_entity, const std::string& schema, const std::string& table);

}  // namespace qv::package
