// The document model: ordered JSON keeps keys in the order they were read or
// inserted, which tables-list documents and hub payloads rely on.
#pragma once
#include <nlohmann/json.hpp>

namespace qv {
using Json = nlohmann::ordered_json;

// Compact JSON text with non-ASCII characters kept as they are.
std::string to_json_text(const Json& value);
// JSON indented by 2, non-ASCII kept (the form used in log dumps).
std::string to_json_pretty(const Json& value);
}  // namespace qv
