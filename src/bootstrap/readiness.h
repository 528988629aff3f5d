// The wait for the hub before the bootstrapper logs in: unauthenticated
// probes of the pipeline list with growing pauses. Any answer, an error
// status such as 401 included, means the hub is up. Thread-safe (stateless).
#pragma once
#include "bootstrap/bootstrap_settings.h"
#include "hub/hub_session.h"

namespace qv {

// Returns when the hub answered; throws qv::Error("Vantor at <url> is not
// accessible after N attempts. Last error: ...") when no probe reached it.
void wait_for_vantor(const HubSession& hub, const ReadinessWait& wait);

// Sleeps for a number of seconds (fractions allowed; 0 or less: no pause).
void pause_for(double seconds);

}  // namespace qv
