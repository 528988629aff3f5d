// Column records of stored entities read back into the column entries of a
// tables-list document: the metadata members under their current or older
// names, primary-key flags, the order of a column list, the explicit mappings
// of a single-table entity (paired through the mapping matrix, else by
// position) and the column entries of a chain member. Stateless; thread-safe.
#pragma once
#include <string>
#include <vector>

#include "core/json.h"

namespace qv::package {

// True when the column's isPK or isPrimaryKey is true.
bool column_is_key(const Json& column);
// Names of the key columns of a list, in list order, each once.
std::vector<std::string> key_column_names(const Json& columns);
// The data type: dataType, else type (null when neither).
const Json& column_type(const Json& column);

// The map columns of a list ordered by ordinalPosition, else id (when the
// former is absent or zero), read as whole numbers; a column where neither
// reads as one sorts by its 1-based place in the list. Stable.
std::vector<const Json*> ordered_columns(const Json& columns);

// The explicit column mappings of a single-table entity. Each source column
// with a name and an id gives {source, target, type, dataLength,
// numericPrecision, numericScale, isNullable, isPK, id, ordinalPosition,
// charSet}. With a mapping matrix, the target is the target column the first
// pair for the column's id names (the source's own name and type when the
// matrix or the target list does not cover it); without one, the target
// column at the same place of the ordered target list. `ordinalPosition` is
// the column's place in the ordered source list. Logs the legacy-type
// warning for columns without a data type.
Json explicit_column_entries(const Json& source_columns, const Json& target_columns, const Json& mapping_matrix,
                             const std::string& table_name);

// A chain member's column entry: {name, type, dataLength, numericPrecision,
// numericScale, isNullable, isPK, id, ordinalPosition, charSet};
// ordinalPosition is ordinalPosition, else position, else id.
Json chain_column_entry(const Json& column);

}  // namespace qv::package
