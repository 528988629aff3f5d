/*
 * Builds scheduler sessions and sends their requests. The scheduler URL comes from the first of
 * these that is set: an explicit base, the hub URL's origin plus /horlo, HORLO_URL, then
 * kDefaultHorloUrl. Sessions made from a hub reuse its client's SSL flags and transport.
 * scheduler_request adds the session token to each call. Through fail, it turns transport errors,
 * statuses of 400 and up and too-deep JSON into SchedulerRequestError, and it returns null for
 * empty answers.
 */
#include "hub/scheduler_session.h"

#include "core/secrets.h"
#include "core/text.h"
#include "log/log.h"

namespace qv {
namespace {

// (scheme://authority, path) of a URL; "http://" assumed without a scheme.
std::pair<std::string, std::string> split_origin(const std::string& url) {
  std::string u = url.find("://") == std::string::npos ? "http://" + url : url;
  size_t start = u.find("://") + 3;
  size_t path = u.find_first_of("/?#", start);
  if (path == std::string::npos) return {u, ""};
  return {u.substr(0, path), u.substr(path)};
}

std::shared_ptr<const VantorClient> scheduler_client(const std::string& base_url, bool use_ssl, bool verify_ssl,
                                                     std::shared_ptr<HubTransport> transport) {
  // The third argument is true unless both use_ssl and verify_ssl are set, so with use_ssl off it
  // is always true.
  return std::make_shared<const VantorClient>(base_url, use_ssl, !(use_ssl && verify_ssl), std::move(transport));
}

[[noreturn]] void fail(const std::string& url, const std::string& cause, int status, const std::string& body,
                       bool log_failures) {
  std::string message = "Error making request to " + url + ": " + cause;
  if (log_failures) {
    log_failure(message);
    // Status 0 marks a call that got no answer, so there is no status or body to log. A real body
    // is masked before it is logged.
    if (status != 0) {
      log_error("Response status: " + std::to_string(status));
      log_error("Response body: " + masked_body_text(body));
    }
  }
  // Thrown whether or not anything was logged.
  throw SchedulerRequestError(message, status, body);
}

}  // namespace

KeyValues scheduler_headers(const SchedulerSession& scheduler, bool json_content_type) {
  KeyValues headers;
  if (json_content_type) headers.emplace_back("Content-Type", "application/json");
  if (!scheduler.token.empty()) {
    // The token is sent both as a bearer header and as the qv-auth cookie; with no token, neither
    // is sent.
    headers.emplace_back("Authorization", "Bearer " + scheduler.token);
    headers.emplace_back("Cookie", "qv-auth=" + scheduler.token);
  }
  return headers;
}

std::string horlo_url_from_vantor(const std::string& vantor_url) {
  std::string origin = split_origin(vantor_url).first;
  return origin + "/horlo";
}

std::string horlo_url_below(const std::string& base_url) {
  std::string base = base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/horlo";
}

std::string resolve_horlo_url(const std::optional<std::string>& base_url,
                              const std::optional<std::string>& vantor_url) {
  // Empty strings count as absent, and only the URL derived from the hub is logged.
  if (base_url && !base_url->empty()) return *base_url;
  if (vantor_url && !vantor_url->empty()) {
    std::string derived = horlo_url_from_vantor(*vantor_url);
    log_info("Using vantor-derived horlo URL: " + derived);
    return derived;
  }
  return get_env("HORLO_URL").value_or(kDefaultHorloUrl);
}

SchedulerSession make_scheduler_session(const std::string& base_url, const std::string& token, bool use_ssl,
                                        bool verify_ssl, std::shared_ptr<HubTransport> transport) {
  return SchedulerSession{scheduler_client(base_url, use_ssl, verify_ssl, std::move(transport)), token};
}

SchedulerSession scheduler_via_hub(const HubSession& hub, const std::string& token) {
  if (!hub.client) throw Error("Not connected to a hub");
  return make_scheduler_session(horlo_url_from_vantor(hub.client->base_url()), token, hub.client->use_ssl(),
                                hub.client->verify_ssl(), hub.client->transport());
}

SchedulerSession scheduler_below_hub(const HubSession& hub, const std::string& token) {
  if (!hub.client) throw Error("Not connected to a hub");
  return make_scheduler_session(horlo_url_below(hub.client->base_url()), token, hub.client->use_ssl(),
                                hub.client->verify_ssl(), hub.client->transport());
}

Json scheduler_request(const SchedulerSession& scheduler, const std::string& endpoint, const std::string& method,
                       const SchedulerCall& call) {
  if (!scheduler.client) throw Error("No scheduler address");
  // The method is upper-cased, so "get" and "GET" send the same request.
  const std::string m = to_upper(method);
  std::string path = "/" + endpoint;
  std::string url = scheduler.client->base_url() + path;
  log_debug("Making " + m + " request to " + url);
  if (call.body) log_debug("Request data: " + masked_json_text(*call.body));

  RequestOptions options;
  options.body = call.body;
  options.params = call.params;
  options.headers = scheduler_headers(scheduler, call.json_content_type);
  options.timeout_seconds = call.timeout_seconds;
  HttpAnswer answer;
  try {
    answer = scheduler.client->exchange(path, m, options);
  } catch (const HttpError& e) {
    // Only HttpError is caught here, and fail receives status 0 and no body.
    fail(url, e.what(), 0, "", call.log_failures);
  }
  if (answer.status >= 400)
    fail(url, http_status_text(answer), static_cast<int>(answer.status), answer.body, call.log_failures);
  // A 204 or an empty body gives JSON null, where probe_pipelines gives an empty string.
  if (answer.status == 204 || answer.body.empty()) return nullptr;
  try {
    return parse_json(answer.body);
  } catch (const JsonParseError& e) {
    // Text that is not JSON is the answer as it is; JSON nested too deep to be
    // handled safely is a failure of the call.
    if (e.too_deep)
      fail(url, std::string("Unreadable answer: ") + e.what(), static_cast<int>(answer.status), "",
           call.log_failures);
    return Json(answer.body);
  }
}

}  // namespace qv
