// Hub calls on the SMTP notification settings. Answers as the hub sent them;
// failures propagate as VantorRequestError. Thread-safe (stateless).
#pragma once
#include <string>

#include "core/json.h"
#include "hub/hub_session.h"

namespace qv {

// GET /global-config/smtp[?include_secrets=true]. Without secrets the hub
// shows the password as "<hidden>".
Json get_smtp_settings(const HubSession& hub, bool include_secrets);
// PUT /global-config/smtp with the settings map. A password that is a mask
// ("*******", "<hidden>"), null or empty is left out, so that the hub keeps
// the password it has.
Json put_smtp_settings(const HubSession& hub, const Json& settings);

}  // namespace qv
