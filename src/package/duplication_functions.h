// The function clone of a pipeline duplication: the mapping functions the
// original's target entities name are read from the original, adapted to the
// hub's signature, compiled for the copy, and linked to the copy's entities
// of the same table name. Its errors are logged, never raised.
// Thread-safe (stateless).
#pragma once
#include <string>
#include <vector>

#include "core/json.h"
#include "hub/hub_session.h"

namespace qv::package {

// A function named by an original entity's target mappingFunctionInfo.
struct ClonedFunctionReference {
  std::string name;
  std::string type;  // "" when the entity names none
  std::string agent_id;
  std::string entity_name;
  Json mapping_function_info;
};

// The references of a list of entities, the first entity naming a function winning.
std::vector<ClonedFunctionReference> function_references_for_clone(const Json& entities);

// The table part of an entity name: what follows the first ".", or the name.
std::string entity_table_name(const std::string& entity_name);

struct FunctionCloneOutcome {
  std::string status;  // "completed", "partial", "none" or "failed"
  std::vector<std::string> errors;
};

FunctionCloneOutcome clone_functions(const HubSession& hub, const std::string& original_pipeline_id,
                                     const std::string& new_pipeline_id);

}  // namespace qv::package
