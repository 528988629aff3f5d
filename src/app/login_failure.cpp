/*
 * Turns a failed hub login into a short reason code, a message for the person and the form field
 * to fix. describe_login_failure first reduces the address to host:port for the messages. An
 * HttpError with a response is then judged by its status, one without a response by keywords in
 * its transport error text, and any other exception by its text alone. The keyword groups are
 * checked in order, so the first match decides. login_failure_answer packs the result as detail,
 * reason and field.
 */
#include "app/login_failure.h"

#include <initializer_list>

#include "core/errors.h"
#include "core/text.h"
#include "hub/vantor_client.h"

namespace qv {
namespace {

// Only the text is lower-cased, so every part must be given in lower case.
bool has(const std::string& text, const char* part) { return to_lower(text).find(part) != std::string::npos; }

bool has_any(const std::string& text, std::initializer_list<const char*> parts) {
  for (const char* p : parts)
    if (has(text, p)) return true;
  return false;
}

LoginFailure failure(const char* reason, std::string message, std::optional<std::string> field) {
  return LoginFailure{reason, std::move(message), std::move(field)};
}

// No answer at all: the words of the transport failure decide.
LoginFailure transport_failure(const std::string& text, const std::string& where, bool use_ssl) {
  // Checked before the certificate words; because the groups are tried in order, text matching
  // several groups gets the first group's reason.
  if (has_any(text, {"wrong version number", "packet length too long", "record layer failure",
                     "unknown protocol"}))
    return failure("tls-not-offered", "The hub answered without TLS: untick Use SSL (or use an http:// address).",
                   "useSsl");
  if (has_any(text, {"certificate", "self-signed", "self signed", "issuer", "subject name",
                     "ssl peer certificate"}))
    return failure("certificate",
                   "The hub's certificate at " + where +
                       " is not trusted: check the address, or tick Skip certificate verification only if you "
                       "trust this hub.",
                   "skipVerify");
  // Only when SSL is off; with SSL on, the same words fall through to the later checks.
  if (!use_ssl && has_any(text, {"http/0.9", "empty reply", "connection reset", "recv failure"}))
    return failure("tls-required", "The hub at " + where + " expects TLS: tick Use SSL (or use an https:// address).",
                   "useSsl");
  if (has_any(text, {"timed out", "timeout was reached"}))
    return failure("timeout",
                   "Something at " + where + " took the connection but gave no answer in time: check the address "
                   "and that the hub runs.",
                   "baseUrl");
  if (has_any(text, {"could not resolve", "resolve host"}))
    return failure("unknown-host", "No computer is known by the name in " + where + ": check the address.",
                   "baseUrl");
  // The generic "ssl" and "tls" words come after the specific groups, so they catch only what
  // those missed.
  if (has_any(text, {"ssl", "tls"}))
    return failure("tls", "The TLS connection to " + where + " failed: check Use SSL and the address.", "useSsl");
  return failure("unreachable", "Nothing answers at " + where + ": check the address and that the hub runs.",
                 "baseUrl");
}

// An answer with a status of 400 or more.
LoginFailure refused(const HttpError& e, const std::string& where) {
  // 401 and 403 both count as wrong credentials.
  if (e.status == 401 || e.status == 403)
    return failure("credentials", "Wrong user name or password.", "password");
  // A 400 whose body carries this phrase marks plain HTTP sent to an HTTPS port.
  if (e.status == 400 && has(e.body, "plain http request was sent to https port"))
    return failure("tls-required", "The hub at " + where + " expects TLS: tick Use SSL (or use an https:// address).",
                   "useSsl");
  if (e.status == 404 || e.status == 405)
    return failure("not-a-hub",
                   "Something answers at " + where + ", but it offers no hub login (status " +
                       std::to_string(e.status) + "): check the address and port.",
                   "baseUrl");
  // Server errors point at no field, so the answer's field is null.
  if (e.status >= 500)
    return failure("hub-error",
                   "The hub at " + where + " failed to log you in (status " + std::to_string(e.status) +
                       "): try again, or ask the hub's administrator.",
                   std::nullopt);
  // Any other status below 500, such as 400 without that phrase or 422, ends here and points at
  // the user name.
  return failure("refused",
                 "The hub refused the login (status " + std::to_string(e.status) + "): check the user name.",
                 "username");
}

}  // namespace

std::string host_and_port(const std::string& base_url, bool use_ssl) {
  std::string url = normalize_base_url(trim(base_url), use_ssl);
  const size_t sep = url.find("://");
  const std::string scheme = url.substr(0, sep);
  std::string rest = url.substr(sep + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // Everything up to the last '@' is dropped, so credentials in the address never reach the
  // messages.
  if (auto at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
  const size_t close = rest.rfind(']');
  const size_t colon = rest.rfind(':');
  // A colon counts as a port separator only after any closing ']', so "[::1]" gets the default
  // port while "[::1]:8443" keeps its own.
  const bool has_port = colon != std::string::npos && (close == std::string::npos || colon > close);
  if (has_port) return rest;
  return rest + ":" + (scheme == "https" ? "443" : "80");
}

LoginFailure describe_login_failure(const std::exception& error, const std::string& base_url, bool use_ssl) {
  const std::string where = host_and_port(base_url, use_ssl);
  // The pointer dynamic_cast yields null for other exception types, which sends them to the text
  // checks below.
  if (auto http = dynamic_cast<const HttpError*>(&error)) {
    if (http->has_response()) return refused(*http, where);
    return transport_failure(http->what(), where, use_ssl);
  }
  const std::string text = error.what();
  // Any other error is reported with its raw text and no field.
  if (has(text, "no token returned"))
    return failure("no-token",
                   "The server at " + where + " accepted the login but sent no token: check that the address is a hub.",
                   "baseUrl");
  return failure("failed", "The login failed: " + text, std::nullopt);
}

Json login_failure_answer(const LoginFailure& failure) {
  // field is JSON null rather than absent when no field applies, so the key is always present.
  return Json{{"detail", failure.message},
              {"reason", failure.reason},
              {"field", failure.field ? Json(*failure.field) : Json(nullptr)}};
}

}  // namespace qv
