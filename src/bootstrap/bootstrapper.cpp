/*
 * Runs start-up and then the main flow on one BootstrapRun, mapping the outcome to an exit status.
 * Any exception is logged, the failure marker is set and 1 is returned.
 */
#include "bootstrap/bootstrapper.h"

#include "bootstrap/bootstrap_error.h"
#include "log/log.h"

namespace qv {

int run_bootstrapper(const BootstrapSettings& settings, const BootstrapOptions& options) {
  BootstrapRun run{settings, "", nullptr, std::nullopt};
  try {
    QuorviaSdkClient sdk(settings.sdk);
    start_up(run, sdk);
    run_main_flow(run, options);
    return 0;
  } catch (const BootstrapError& e) {
    // A BootstrapError that was already logged where it was raised is not logged again.
    if (!e.logged) log_failure(e.what());
  } catch (const std::exception& e) {
    log_failure(e.what());
  }
  try {
    // Setting the failure marker can itself throw; that error is only logged, so the run still
    // returns 1.
    lockfile_failure();
  } catch (const std::exception& e) {
    log_error(std::string("Cannot set the failure marker: ") + e.what());
  }
  return 1;
}

}  // namespace qv
