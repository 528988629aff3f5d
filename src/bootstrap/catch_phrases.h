// Random human-readable phrases ("Adaptive incremental pipeline") that name
// and describe a pipeline when the configuration names none. Thread-safe.
#pragma once
#include <string>

namespace qv {

std::string random_catch_phrase();

}  // namespace qv
