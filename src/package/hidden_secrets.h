// Masks that stand in for a secret without being one: the export's marker
// "*******" and the hub's own "<hidden>". Nothing may write one of them into
// a hub as if it were the value. Pure functions, thread-safe.
#pragma once
#include "core/json.h"

namespace qv::package {

// True for the text "*******" or "<hidden>".
bool is_masked_secret(const Json& value);

// `credentials` (a map) without a `password` member that is missing, null,
// empty or masked; anything else is returned as it is.
Json without_masked_password(const Json& credentials);

}  // namespace qv::package
