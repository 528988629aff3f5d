// Hub calls on users: the list, the bulk restore from password hashes, and
// the per-user update and creation used when the bulk restore is missing.
// Answers as the hub sent them; failures propagate as VantorRequestError.
// Thread-safe (stateless).
#pragma once
#include <string>

#include "core/json.h"
#include "hub/hub_session.h"

namespace qv {

// A user's profile as the per-user calls send it; null members are sent as null.
struct UserProfile {
  Json role;
  Json name;
  Json surname;
  Json email;
};

// GET /users[?include_secrets=true] (with secrets: password hashes included)
Json list_users(const HubSession& hub, bool include_secrets);
// POST /users/import {"users": [...]}: a list answer means the users were
// restored. A 404 (hubs before 1.4) is logged as expected; it still raises.
Json import_users(const HubSession& hub, const Json& users);
// PUT /users/{user_id} {"role", "name", "surname", "email"}
Json update_user(const HubSession& hub, const std::string& user_id, const UserProfile& profile);
// POST /users {"username", "password", "role", "name", "surname", "email"}
Json create_user(const HubSession& hub, const std::string& username, const std::string& password,
                 const UserProfile& profile);

}  // namespace qv
