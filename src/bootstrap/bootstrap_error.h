// The error that ends a bootstrap run. `logged` says that its failure line
// has been written already, so the end of the run does not write it again.
#pragma once
#include <string>

#include "core/errors.h"

namespace qv {

struct BootstrapError : Error {
  explicit BootstrapError(const std::string& message, bool logged = false) : Error(message), logged(logged) {}
  bool logged = false;
};

// Logs `message` as a failure line and throws it as an already-logged
// BootstrapError.
[[noreturn]] void fail_run(const std::string& message);

}  // namespace qv
