/*
 * Login goes straight through the session's client and picks the token and change flag out of the
 * answer; the password reset goes through fetch_vantor with the session.
 */
#include "hub/auth_api.h"

namespace qv {

LoginAnswer login(const HubSession& hub, const std::string& username, const std::string& password) {
  // Checked here because the client is used directly; a session without one throws Error before
  // any request is made.
  if (!hub.client) throw Error("Not connected to a hub");
  RequestOptions options;
  options.body = Json{{"username", username}, {"password", password}};
  LoginAnswer out;
  out.answer = hub.client->request("/authentication/login", "POST", options);
  // A non-map answer, such as plain text, leaves the token empty and change_required false while
  // keeping the raw answer.
  if (!out.answer.is_object()) return out;
  auto token = out.answer.find("apiToken");
  if (token != out.answer.end() && token->is_string()) out.api_token = token->get<std::string>();
  auto change = out.answer.find("changeRequired");
  // Only a JSON true sets the flag; the text "true" or the number 1 leaves it false.
  out.change_required = change != out.answer.end() && change->is_boolean() && change->get<bool>();
  return out;
}

Json reset_password(const HubSession& hub, const std::string& old_password, const std::string& new_password) {
  RequestOptions options;
  options.body = Json{{"oldPassword", old_password}, {"newPassword", new_password}};
  return fetch_vantor(hub, "/authentication/reset-password", "POST", options);
}

}  // namespace qv
