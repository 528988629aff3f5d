// Reads a pipeline's entity listing one element at a time: each element of
// the root list is built alone, handed to the caller's function and dropped,
// so that a listing of many thousands of entities is never held whole. An
// element {"entity": map} is handed over as the map; elements that are not
// maps are skipped. The answer is the list of what the function returned.
// An answer that is not a list is parsed whole and returned as it is (the
// function is not called). Throws JsonParseError like parse_json; what the
// function throws propagates. Thread-safe (no shared state).
#pragma once
#include <functional>
#include <string_view>

#include "core/json.h"

namespace qv {

using EntityVisitor = std::function<Json(Json entity)>;

Json read_entities_each(std::string_view listing, const EntityVisitor& each);

}  // namespace qv
