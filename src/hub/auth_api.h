// Hub calls of authentication: login and the first-start password change.
// Failures propagate (HttpError from login, VantorRequestError otherwise).
// Thread-safe (stateless).
#pragma once
#include <string>

#include "core/json.h"
#include "hub/hub_session.h"

namespace qv {

struct LoginAnswer {
  std::string api_token;         // empty when the answer holds none (or is not a map)
  bool change_required = false;  // the answer's changeRequired, false when absent
  Json answer;                   // the answer as it came
};

// POST /authentication/login {"username", "password"}. Sent straight through
// the client, without a token and without the request dump (the body holds
// the password). Throws HttpError for a refused login.
LoginAnswer login(const HubSession& hub, const std::string& username, const std::string& password);

// POST /authentication/reset-password {"oldPassword", "newPassword"} with the
// session's token. The answer: the text "Password changed" on success.
Json reset_password(const HubSession& hub, const std::string& old_password, const std::string& new_password);

}  // namespace qv
