// What the sandbox hub's mapping-function "compiler" accepts: a Java or
// Kotlin source without a byte-order mark whose onChange declaration has the
// signature of the hub's version (with isSnapshot from 2.3 on, without it
// before). The source is read as text only; nothing of it runs. Its own
// reading, independent of the program's signature adaptation, so that the
// two check each other. Thread-safe (pure).
#pragma once
#include <optional>
#include <string>

namespace qv::sandbox {

// nullopt when the source compiles; else the compiler's complaint.
std::optional<std::string> compile_problem(const std::string& source, const std::string& type,
                                           bool wants_is_snapshot);

}  // namespace qv::sandbox
