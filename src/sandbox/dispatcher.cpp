/*
 * Builds HubRequests from raw parts and runs each one through the journal, injected failures,
 * latency, the token check and the route handler. handle first records the request and consumes at
 * most one failure rule under the state mutex, then sleeps outside that lock. It then either
 * returns the rule's answer or calls route, which matches the router, authenticates and runs the
 * handler while holding the mutex again. The answer's status is finally written back to the
 * journal entry under the sequence number recorded first. Control requests under /__sandbox go
 * straight to route.
 */
#include "sandbox/dispatcher.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/text.h"
#include "sandbox/state.h"

namespace qv::sandbox {
namespace {

// Pieces without "=" or with an empty name are skipped. A value keeps any further "=" ("a=b=c"
// gives a → "b=c"), and a later duplicate name replaces an earlier one.
std::map<std::string, std::string> parse_cookies(const std::string& header) {
  std::map<std::string, std::string> out;
  for (auto& part : split(header, ';')) {
    std::string p = trim(part);
    size_t eq = p.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    out[trim(p.substr(0, eq))] = trim(p.substr(eq + 1));
  }
  return out;
}

}  // namespace

Router sandbox_router() {
  Router router;
  add_control_routes(router);
  add_auth_routes(router);
  add_pipeline_routes(router);
  add_agent_routes(router);
  add_discovery_routes(router);
  add_entity_routes(router);
  add_group_routes(router);
  add_table_routes(router);
  add_function_routes(router);
  add_partition_routes(router);
  add_sync_routes(router);
  add_settings_routes(router);
  add_notification_routes(router);
  add_scheduler_routes(router);
  return router;
}

HubRequest make_hub_request(std::string method, std::string target,
                            const std::vector<std::pair<std::string, std::string>>& headers, std::string body) {
  HubRequest r;
  r.method = std::move(method);
  r.target = std::move(target);
  parse_target(r);
  for (const auto& [k, v] : headers) {
    // Names are lower-cased, so header() lookups need lower-case names; for headers other than
    // Cookie, a later duplicate replaces the earlier value.
    std::string name = to_lower(k);
    // Several Cookie headers are joined, like a browser would send them.
    if (name == "cookie" && r.headers.count(name))
      r.headers[name] += "; " + v;
    else
      r.headers[name] = v;
  }
  r.cookies = parse_cookies(r.header("cookie"));
  r.body = std::move(body);
  // An empty body leaves json null and body_is_json false.
  if (!r.body.empty()) {
    try {
      r.json = parse_json(r.body);
      r.body_is_json = true;
    } catch (const JsonParseError&) {
      r.json = nullptr;  // not JSON, or nested too deep: the raw body is still journaled
    }
  }
  return r;
}

std::string default_seed_path() {
  return (std::filesystem::path(executable_dir()) / "sandbox_seed.json").string();
}

Dispatcher::Dispatcher(SandboxState& state, const Router& router, int latency_ms)
    : state_(state), router_(router), latency_ms_(latency_ms) {}

HubResponse Dispatcher::handle(HubRequest& req) {
  bool control = !req.segments.empty() && req.segments[0] == "__sandbox";
  if (control) return route(req, true);
  long sequence = 0;
  // sequence is captured by reference so the journal entry opened inside can be completed after
  // the lambda returns.
  HubResponse out = [&] {
    const FailureRule* rule = nullptr;
    HubResponse injected;
    {
      // Recording and taking the rule under one lock gives each request its own sequence number
      // and lets only one request consume a given rule.
      std::lock_guard lock(state_.mutex);
      sequence = state_.record(req);
      rule = state_.take_failure(req);
      if (rule) {
        injected = rule->raw_body ? HubResponse::text(*rule->raw_body, rule->status)
                                  : HubResponse::json(rule->body, rule->status);
        // A raw body is still labelled as JSON, so a rule can serve text that is not valid JSON
        // under a JSON content type.
        if (rule->raw_body) injected.content_type = "application/json";
        injected.drop = rule->drop;
        injected.headers = rule->headers;
      }
    }
    // The sleep runs after the lock is released, so the latency delays this request without
    // blocking others on the state.
    if (latency_ms_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(latency_ms_));
    if (rule) return injected;
    return route(req, false);
  }();
  std::lock_guard lock(state_.mutex);
  // A dropped connection is journaled with status 0.
  state_.answered(sequence, out.drop ? 0 : out.status);
  return out;
}

HubResponse Dispatcher::route(HubRequest& req, bool control) {
  const Route* found = nullptr;
  // Matching runs before the lock because 404 and 405 answers need no state.
  switch (router_.match(req, &found)) {
    case Router::Outcome::NotFound:
      return HubResponse::error(404, "No endpoint " + req.method + " " + req.raw_path);
    case Router::Outcome::WrongMethod:
      return HubResponse::error(405, "Method " + req.method + " not allowed on " + req.raw_path);
    case Router::Outcome::Found:
      break;
  }
  std::lock_guard lock(state_.mutex);
  if (!control) {
    // Every non-control request is authenticated, so handlers of open routes still see the user
    // when a token is given.
    req.user = state_.authenticate(req);
    if (found->access == Access::Token && req.user.empty())
      return HubResponse::error(401, "Unauthorized: a valid token is required");
  }
  // HubError derives from std::runtime_error, so its clause must precede the std::exception one,
  // or its status would turn into 500.
  try {
    return found->handler(state_, req);
  } catch (const HubError& e) {
    return HubResponse::error(e.status, e.what());
  } catch (const Json::exception& e) {
    return HubResponse::error(400, std::string("Malformed request: ") + e.what());
  } catch (const std::exception& e) {
    return HubResponse::error(500, e.what());
  }
}

}  // namespace qv::sandbox
