// Plain scalar resolution by the YAML 1.1 rules that plain-data readers
// apply: which plain texts mean null, a boolean, an integer, a float, a date
// or a merge key, and the value they carry. The reader uses it to build
// values; the writer uses it to decide when text must be quoted.
#pragma once
#include <string_view>

#include "core/json.h"

namespace qv::yaml_detail {

enum class PlainKind { text, null, boolean, integer, floating, timestamp, merge, value };

// The kind a plain (unquoted, untagged) scalar resolves to.
PlainKind plain_kind(std::string_view text);

// The value of a plain scalar: null, true/false, an integer (int64, or
// uint64 above the int64 range), a double, or the text itself. Dates and
// integers beyond 64 bits stay text.
Json plain_value(std::string_view text);

// Values for explicit tags; false when the text does not fit the tag.
bool construct_int(std::string_view text, Json& out);
bool construct_float(std::string_view text, Json& out);
bool construct_bool(std::string_view text, Json& out);

}  // namespace qv::yaml_detail
