// Restore of the users document. OIDC users are never imported. Users with
// password hashes go to the hub's bulk restore (POST /users/import); a hub
// without it (404) or that refuses it gets every user one by one: existing
// users (matched by name) have their role, name, surname and e-mail
// updated, new users are created with a random temporary password that is
// neither logged nor returned. A hub whose bulk restore answers success but
// leaves some users out (those without a hash) has those users restored one
// by one as well, so no user is reported restored that was not.
// Thread-safe (stateless).
#pragma once
#include <string>

#include "core/json.h"
#include "hub/hub_session.h"

namespace qv::package {

// A restore result: restored with `count` and `note` (bulk), or with
// `created`, `updated`, `errors` and `note` (one by one); skipped or failed.
Json import_users(const HubSession& hub, const Json& users_data);

// 16 characters drawn with a cryptographically secure generator from the
// 52 ASCII letters and the 10 digits.
std::string temporary_user_password();

}  // namespace qv::package
