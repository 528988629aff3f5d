/*
 * Probes the pipeline list with an empty token until the hub answers, pausing longer between
 * tries. An HttpError that carries a response counts as the hub being up. One without a response
 * is retried, and any other exception escapes at once. With attempts of zero or less, no probe is
 * made and the function returns normally.
 */
#include "bootstrap/readiness.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "core/limits.h"
#include "hub/pipelines_api.h"
#include "log/log.h"

namespace qv {

void pause_for(double seconds) {
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

void wait_for_vantor(const HubSession& hub, const ReadinessWait& wait) {
  const HubSession probe{hub.client, ""};
  double pause = wait.first_pause_seconds;
  for (int attempt = 1; attempt <= wait.attempts; ++attempt) {
    log_info(fmt::format("Checking Vantor connectivity (attempt {}/{})...", attempt, wait.attempts));
    try {
      probe_pipelines(probe, limits::kHubProbeTimeoutSeconds);
      log_info("Vantor is ready and responding");
      return;
    } catch (const HttpError& e) {
      if (e.has_response()) {
        log_info(fmt::format("Vantor responded (got error: {}), proceeding with authentication", e.what()));
        return;
      }
      // The last failed attempt throws at once, without pausing first.
      if (attempt == wait.attempts) {
        log_error(fmt::format("Vantor failed to respond after {} attempts. Please check that Vantor service is "
                              "running and accessible.",
                              wait.attempts));
        throw Error(fmt::format("Vantor at {} is not accessible after {} attempts. Last error: {}",
                                hub.client->base_url(), wait.attempts, e.what()));
      }
      log_warning(fmt::format("Vantor not ready yet (attempt {}/{}). Retrying in {} seconds... Error: {}", attempt,
                              wait.attempts, pause, e.what()));
      pause_for(pause);
      // The pause grows by `growth` up to the cap: a first pause of 2, growth 2 and max 10 give 2,
      // 4, 8, 10, 10.
      pause = std::min(pause * wait.growth, wait.max_pause_seconds);
    }
  }
}

}  // namespace qv
