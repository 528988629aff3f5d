// The mapping functions a pipeline's entities use (tool
// list_mapping_functions), gathered from the entity list: every "udf" list
// anywhere inside an entity names functions. Pure; thread-safe.
#pragma once
#include "core/json.h"

namespace qv::mcp {

// [{"name", "type", "usedByEntities": [entity names]}] in order of first
// appearance, from the answer of GET /pipelines/{id}/entities: a list, or a
// map holding "entities"; each item is the entity, or wraps it under
// "entity". An entity's name is its entityName, else its id, else "unknown".
Json mapping_function_list(const Json& entities_answer);

}  // namespace qv::mcp
