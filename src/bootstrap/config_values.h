// Reading values of the bootstrapper's configuration documents: texts that
// may be written as numbers, maps and lists with defaults. Thread-safe.
#pragma once
#include <string>

#include "core/json.h"

namespace qv {

// A scalar as text: a string as it is, null as "", anything else as JSON.
std::string config_text(const Json& value);
// map[key] as text; "" when the map lacks it.
std::string config_text(const Json& map, const char* key);
// map[key] when it is a map; an empty map otherwise.
Json config_map(const Json& map, const char* key);
// map[key] when it is a list; an empty list otherwise.
Json config_list(const Json& map, const char* key);

}  // namespace qv
