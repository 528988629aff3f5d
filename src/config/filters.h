// Turning a table entry's `filter` / `snapshotDeleteFilter` into the hub's
// filter object {"clauses": [{"column": {...}, "operation": {...}}]}.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"

namespace qv {

// Builds the hub filter object, or null when the configuration is empty, has
// no "clauses", or every clause was skipped. `table_columns` is the column
// discovery answer (a map with "columns"). The column's data type is mapped
// through map_data_type only when both node informations are non-empty.
// Skipped clauses and the generated clauses are printed (print_line).
Json process_filter_clauses(const Json& filter_config, const Json& table_columns,
                            std::optional<std::int64_t> table_id = std::nullopt,
                            const Json& source_node_info = Json(),
                            const Json& target_node_info = Json());

// Text form of a filter value: strings as they are, integers in decimal,
// floats in their shortest form with a fractional part ("1.0", "0.1",
// "1e+20"), booleans "True"/"False", null as empty text.
std::string filter_value_text(const Json& value);

}  // namespace qv
