// What many tests share about their data: the sandbox seed's demo pipeline
// ids and the seed itself, the examples folder, and a file's permission
// bits. Thread-safe.
#pragma once
#include <filesystem>
#include <string>

#include "core/json.h"

namespace qv::test {

inline const std::string kCrm = "7f3c1a20-crm-0001";
inline const std::string kHr = "7f3c1a20-hr-0004";

// The examples folder of the source tree.
std::string examples_dir();
// The installed seed of the sandbox hub, read once.
const qv::Json& sandbox_seed();
// The permission bits of a file (07777 when it cannot be read).
unsigned file_mode(const std::filesystem::path& path);

}  // namespace qv::test
