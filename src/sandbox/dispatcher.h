// One request through the sandbox hub, independent of how it arrived: the
// journal entry, failure rules, latency, the token check and the route's
// handler. The HTTP server (server.cpp) and the in-process transport
// (in_process_hub.h) both hand their requests to a Dispatcher, so that the
// two answer alike. Thread-safe: the state's mutex guards the state.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "sandbox/hub_request.h"
#include "sandbox/router.h"

namespace qv::sandbox {

struct SandboxState;

// The router with every area's routes and the control API.
Router sandbox_router();

// A request from its parts: `target` as received (path and query, encoding
// kept), headers in arrival order (names in any case; several Cookie headers
// are joined), the body bytes (parsed as JSON when they are JSON).
HubRequest make_hub_request(std::string method, std::string target,
                            const std::vector<std::pair<std::string, std::string>>& headers, std::string body);

// sandbox_seed.json beside the running program.
std::string default_seed_path();

class Dispatcher {
 public:
  Dispatcher(SandboxState& state, const Router& router, int latency_ms);

  // The answer to `req`. Control requests (/__sandbox/...) skip the journal,
  // the failure rules, the latency and the token check. A rule with "drop"
  // gives an answer whose `drop` is set: the caller closes the connection.
  HubResponse handle(HubRequest& req);

 private:
  HubResponse route(HubRequest& req, bool control);

  SandboxState& state_;
  const Router& router_;
  int latency_ms_;
};

}  // namespace qv::sandbox
