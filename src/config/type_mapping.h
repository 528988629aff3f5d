// Choosing the target agent's native data type for a source column type, from
// the two agents' type matrices (node information), and the set of types an
// existing target table already uses.
#pragma once
#include <set>
#include <string>

#include "core/json.h"

namespace qv {

// Data types of discovered target columns: accepts a map with a "columns"
// list, a plain list of columns, or a map of name -> column. Each column gives
// its "dataType", else its "type", when non-empty; texts kept as written.
std::set<std::string> extract_target_column_types(const Json& target_columns);

// The target native type for `source_type`. Node informations may be null or
// empty. When `existing_target_types` is non-empty and holds the source type
// (exact case), the source type is kept. Never fails: unknown types fall back
// to the target's STRING default type, the compatibility groups, or the source
// entry's default type, with a log line.
std::string map_data_type(const std::string& source_type, const Json& source_node_info,
                          const Json& target_node_info,
                          const std::set<std::string>& existing_target_types = {});

}  // namespace qv
