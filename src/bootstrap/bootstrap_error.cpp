/*
 * Writes the failure line first, then throws the error marked as logged.
 */
#include "bootstrap/bootstrap_error.h"

#include "log/log.h"

namespace qv {

void fail_run(const std::string& message) {
  log_failure(message);
  throw BootstrapError(message, true);
}

}  // namespace qv
