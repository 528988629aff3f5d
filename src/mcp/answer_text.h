// How hub answers become the text a tool returns: JSON indented by 2 with
// non-ASCII characters kept (text that is not UTF-8 is replaced, never
// refused), or, for metrics that may come as Prometheus text, the text as it
// came. Stateless; thread-safe.
#pragma once
#include <string>

#include "core/json.h"

namespace qv::mcp {

// The answer as indented JSON text.
std::string format_answer(const Json& answer);
// A text answer as it came; any other answer as format_answer.
std::string text_or_json(const Json& answer);

}  // namespace qv::mcp
