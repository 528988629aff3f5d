// The hub's filter object read back into the filter of a tables-list entry.
// Stateless; thread-safe.
#pragma once
#include "core/json.h"

namespace qv::package {

// {"clauses": [{column, type, operation, value?}]} from a hub filter whose
// clauses hold column {name, type|dataType} and operation {type,
// filterValue}; an empty map when nothing usable is there. The clause type is
// the column's `type`, else its `dataType` (what entity creation sends),
// else "string". IsNull and IsNotNull carry no value.
Json invert_filter(const Json& hub_filter);

}  // namespace qv::package
