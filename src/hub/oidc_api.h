// Hub calls on the OIDC single sign-on settings: the configuration and the
// authorisation URL, each read and written. Writes send the unwrapped value
// (see settings_api.h). Answers as the hub sent them; failures (also from
// hubs without OIDC support) propagate as VantorRequestError. Thread-safe
// (stateless).
#pragma once
#include "core/json.h"
#include "hub/hub_session.h"

namespace qv {

// GET /oidc/configuration?include_secrets=true
Json get_oidc_configuration(const HubSession& hub);
// PUT /oidc/configuration with the unwrapped value
Json put_oidc_configuration(const HubSession& hub, const Json& value);
// GET /oidc/auth-url
Json get_oidc_auth_url(const HubSession& hub);
// PUT /oidc/auth-url with the unwrapped value
Json put_oidc_auth_url(const HubSession& hub, const Json& value);

}  // namespace qv
