// The administrator's new password after the hub's first-start demand for a
// change: twelve characters from a cryptographically secure source, in this
// order: nine lower-case letters, one upper-case letter, one digit and one
// symbol from "!" to ".". Thread-safe.
#pragma once
#include <string>

namespace qv {

std::string generate_password();

// One character of `alphabet`, chosen uniformly with the secure source.
char secure_choice(const std::string& alphabet);

}  // namespace qv
