/*
 * Reads and writes the hub's SMTP settings, dropping from a write any password that is only a
 * mask, empty or null so the hub keeps the password it has.
 */
#include "hub/smtp_api.h"

namespace qv {
namespace {

// Only null, "", "*******" and "<hidden>" count as keeping. Any other string, such as "s3cret", is
// sent, and so is a non-string such as a number.
bool keeps_stored_password(const Json& password) {
  if (password.is_null()) return true;
  if (!password.is_string()) return false;
  const std::string& text = password.get_ref<const std::string&>();
  return text.empty() || text == "*******" || text == "<hidden>";
}

}  // namespace

Json get_smtp_settings(const HubSession& hub, bool include_secrets) {
  RequestOptions options;
  if (include_secrets) options.params = {{"include_secrets", "true"}};
  return fetch_vantor(hub, "/global-config/smtp", "GET", options);
}

Json put_smtp_settings(const HubSession& hub, const Json& settings) {
  Json body = settings;
  // The body is a copy, so the caller's settings keep their password key. Only an object that has
  // a password key is changed.
  if (body.is_object() && body.contains("password") && keeps_stored_password(body["password"]))
    body.erase("password");
  RequestOptions options;
  options.body = body;
  return fetch_vantor(hub, "/global-config/smtp", "PUT", options);
}

}  // namespace qv
