// Reading hub records the way the exports need: values taken as text, as
// whole numbers or by truth, the first of two alternative member names, and
// appending members whose names are known to be new without a lookup (large
// exports). Stateless; thread-safe.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace qv::package {

// Text form of a value: a string as it is, integers in decimal, floats in
// their shortest form, booleans "True"/"False", null "None", containers as
// compact JSON. Identifiers are compared in this form.
std::string text_of(const Json& value);

// A value read as a whole number: integers, booleans (0/1), floats cut
// towards zero, and text holding a decimal integer (blanks around allowed).
std::optional<long long> whole_number(const Json& value);

// The truth of a value: null, false, 0, "" and empty containers are false.
bool truthy(const Json& value);

// A non-empty string member.
bool has_text(const Json& object, const char* key);
// The member as text when it is a non-empty string, else "".
std::string text_member(const Json& object, const char* key);

// The member `key`, or null when the object lacks it or is not an object.
const Json& member(const Json& object, const char* key);
// `first` when present and not null, else `second` (both may be absent: null).
const Json& first_of(const Json& object, const char* first, const char* second);

// A map member that is a non-empty list (else nullptr).
const Json* nonempty_list(const Json& object, const char* key);

// Appends `key` to an object without looking for an earlier member of that
// name: the caller knows the key is new. Keeps insertion order.
void append_new_member(Json& object, std::string key, Json value);

}  // namespace qv::package
