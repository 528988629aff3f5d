// Reading members of JSON objects as documents and hub answers mean them: a
// member that is missing or null has no value. Pure functions, thread-safe.
#pragma once
#include "core/json.h"

namespace qv {

inline bool has_value(const Json& map, const char* key) {
  return map.is_object() && map.contains(key) && !map[key].is_null();
}

inline Json value_or(const Json& map, const char* key, Json fallback) {
  return has_value(map, key) ? map[key] : fallback;
}

}  // namespace qv
