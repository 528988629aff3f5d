// Reading the hub's answer to a logical partition computation. Pure;
// thread-safe.
#pragma once
#include "core/json.h"

namespace qv {

// The partitions of a compute answer, whatever form the hub chose: a list of
// partitions or of {"partition": ...} wrappers, or a map keyed by the JSON
// text of each partition. Each is {"id" (an integer when it reads as one),
// "startValue", "endValue" (texts)}, sorted by id (ids that are not integers
// count as 0); an empty list when the answer holds none.
Json normalize_partitions_answer(const Json& answer);

}  // namespace qv
