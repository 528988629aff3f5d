// The generated table identifier used when discovery gives none. (The
// discovery calls themselves are in hub/discovery_api.h.) Thread-safe.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.h"
#include "hub/discovery_api.h"

namespace qv {

// Java's String.hashCode over the text's code points (UTF-8 decoded), as a
// signed 32-bit value: "abc" -> 96354, "public.customers" -> -657108208.
std::int32_t compute_java_hashcode(std::string_view text);
// compute_java_hashcode(schema + "." + table).
std::int32_t get_table_id(std::string_view schema_name, std::string_view table_name);

}  // namespace qv
