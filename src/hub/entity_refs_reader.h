// Reads a pipeline's entity listing keeping only what identifies each
// entity: [{"entity": {"entityId", "entityName", "groupId"}}] (the members
// each entity holds), without building the rest of the answer. Listings of
// bare entities are read the same way. An answer that is not a list is
// parsed whole. Throws JsonParseError like parse_json. Thread-safe.
#pragma once
#include <string_view>

#include "core/json.h"

namespace qv {

Json read_entity_refs(std::string_view listing);

}  // namespace qv
