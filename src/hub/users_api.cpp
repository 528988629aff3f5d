/*
 * Hub user requests: each function fills a RequestOptions with the body or query it needs and
 * hands it, with a path and method, to fetch_vantor on the caller's session. fetch_vantor adds
 * that session's token, then logs and raises failures. The hub's answer comes back unchanged.
 */
#include "hub/users_api.h"

#include "core/text.h"

namespace qv {

Json list_users(const HubSession& hub, bool include_secrets) {
  RequestOptions options;
  // Without secrets, no query parameter is sent at all.
  if (include_secrets) options.params = {{"include_secrets", "true"}};
  return fetch_vantor(hub, "/users", "GET", options);
}

Json import_users(const HubSession& hub, const Json& users) {
  RequestOptions options;
  options.body = Json{{"users", users}};
  options.expected_error_statuses = {404};
  return fetch_vantor(hub, "/users/import", "POST", options);
}

Json update_user(const HubSession& hub, const std::string& user_id, const UserProfile& profile) {
  RequestOptions options;
  options.body = Json{{"role", profile.role}, {"name", profile.name}, {"surname", profile.surname},
                      {"email", profile.email}};
  // The id is percent-encoded as a path segment before it is joined to the route.
  return fetch_vantor(hub, "/users/" + url_encode_segment(user_id), "PUT", options);
}

Json create_user(const HubSession& hub, const std::string& username, const std::string& password,
                 const UserProfile& profile) {
  RequestOptions options;
  options.body = Json{{"username", username}, {"password", password},       {"role", profile.role},
                      {"name", profile.name},  {"surname", profile.surname}, {"email", profile.email}};
  return fetch_vantor(hub, "/users", "POST", options);
}

}  // namespace qv
