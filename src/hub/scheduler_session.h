// A caller's hold on the scheduler (Horlo): a client bound to the
// scheduler's base URL, directly (HORLO_URL) or under the hub's address
// ("/horlo"), and the token it sends. Also the scheduler client's request
// rules: JSON content type, the token as a Bearer header and as an explicit
// qv-auth cookie, 204 read as null, failures raised as SchedulerRequestError
// "Error making request to {url}: ...". Sessions are plain values; copies
// share the client. Thread-safe.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "core/errors.h"
#include "core/json.h"
#include "hub/hub_session.h"
#include "hub/vantor_client.h"

namespace qv {

struct SchedulerSession {
  // Bound to the scheduler's base URL, e.g. "http://horlo:1717" or
  // "https://hub.example:1717/horlo"; endpoints are resolved below it.
  std::shared_ptr<const VantorClient> client;
  std::string token;  // empty: no authentication headers
};

// A failed scheduler request; status 0 when no answer came.
struct SchedulerRequestError : Error {
  SchedulerRequestError(std::string message, int status, std::string body)
      : Error(std::move(message)), status(status), body(std::move(body)) {}
  int status = 0;
  std::string body;
};

// The direct address used when HORLO_URL is unset: the scheduler's container
// service name.
inline constexpr const char* kDefaultHorloUrl = "http://horlo:1717";

// The hub URL with its path replaced by "/horlo" (scheme, host and port kept).
std::string horlo_url_from_vantor(const std::string& vantor_url);
// The base URL, trailing "/" removed, followed by "/horlo" (a path is kept).
std::string horlo_url_below(const std::string& base_url);
// The scheduler client's base URL: `base_url` when given and non-empty; else,
// with a non-empty hub URL, horlo_url_from_vantor of it (logged "Using
// vantor-derived horlo URL: ..."); else HORLO_URL, kDefaultHorloUrl when unset.
std::string resolve_horlo_url(const std::optional<std::string>& base_url,
                              const std::optional<std::string>& vantor_url);

// A session on `base_url`. As the scheduler client applies TLS: with use_ssl
// an http URL becomes https; certificates are checked only when use_ssl and
// verify_ssl are both on. A transport replaces the network (tests).
SchedulerSession make_scheduler_session(const std::string& base_url, const std::string& token, bool use_ssl,
                                        bool verify_ssl, std::shared_ptr<HubTransport> transport = nullptr);
// The scheduler at horlo_url_from_vantor(hub's base URL), with the hub
// client's TLS switches and transport.
SchedulerSession scheduler_via_hub(const HubSession& hub, const std::string& token);
// The scheduler at horlo_url_below(hub's base URL), likewise.
SchedulerSession scheduler_below_hub(const HubSession& hub, const std::string& token);

// The scheduler client's headers: "Content-Type: application/json" when
// asked, and with a token "Authorization: Bearer {token}" and
// "Cookie: qv-auth={token}".
KeyValues scheduler_headers(const SchedulerSession& scheduler, bool json_content_type);

struct SchedulerCall {
  std::optional<Json> body;      // sent as JSON
  KeyValues params;              // query parameters
  long timeout_seconds = 0;      // 0: no limit
  bool json_content_type = true; // "Content-Type: application/json" on the request
  bool log_failures = true;      // failure lines with status and body
};

// One request to `endpoint` (relative, e.g. "api/jobs/") below the session's
// base URL. The parsed answer; null for 204 or an empty body; the text for a
// body that is not JSON. Throws SchedulerRequestError.
Json scheduler_request(const SchedulerSession& scheduler, const std::string& endpoint,
                       const std::string& method = "GET", const SchedulerCall& call = {});

}  // namespace qv
