// The document model: ordered JSON keeps keys in the order they were read or
// inserted, which tables-list documents and hub payloads rely on. Every JSON
// text the program reads goes through parse_json, which refuses nesting deeper
// than limits::kJsonMaxDepth, so that recursive walks of what it built (dumps,
// masking, visitors) stay within the stack. Thread-safe.
#pragma once
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/errors.h"

namespace qv {
using Json = nlohmann::ordered_json;

// A JSON text that cannot be read: a syntax error, or arrays and objects
// nested deeper than limits::kJsonMaxDepth.
struct JsonParseError : Error {
  JsonParseError(std::string message, bool too_deep) : Error(std::move(message)), too_deep(too_deep) {}
  bool too_deep = false;
};

// Parses JSON text; throws JsonParseError. Never recurses, whatever the input.
Json parse_json(std::string_view text);

// Compact JSON text with non-ASCII characters kept as they are.
std::string to_json_text(const Json& value);
// JSON indented by 2, non-ASCII kept (the form used in log dumps).
std::string to_json_pretty(const Json& value);
}  // namespace qv
