// Route table of the sandbox hub. Patterns are matched segment by segment on
// the raw (still percent-encoded) path, so an identifier holding "%2F" stays
// one segment; "{name}" captures one decoded segment. Empty segments (a
// trailing "/") are ignored, so "api/jobs" and "api/jobs/" are the same path.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "sandbox/hub_request.h"

namespace qv::sandbox {

struct SandboxState;

using RouteHandler = std::function<HubResponse(SandboxState&, HubRequest&)>;

enum class Access {
  Token,  // a valid token is required
  Open,   // no token needed
};

struct Route {
  std::string method;
  std::vector<std::string> pattern;
  RouteHandler handler;
  Access access = Access::Token;
  bool scheduler = false;  // also served under "/horlo"
};

class Router {
 public:
  void add(const std::string& method, const std::string& pattern, RouteHandler handler,
           Access access = Access::Token);
  // A scheduler route: served at `pattern` and at "/horlo" + `pattern`.
  void add_scheduler(const std::string& method, const std::string& pattern, RouteHandler handler);

  enum class Outcome { Found, NotFound, WrongMethod };
  // Finds the route for req.method and req.segments and fills req.params.
  Outcome match(HubRequest& req, const Route** route) const;

 private:
  std::vector<Route> routes_;
};

// Route groups, one file per hub area (routes_<area>.cpp); a new area is
// registered in sandbox_router (dispatcher.cpp).
void add_auth_routes(Router& router);
void add_pipeline_routes(Router& router);
void add_agent_routes(Router& router);
void add_discovery_routes(Router& router);
void add_entity_routes(Router& router);
void add_group_routes(Router& router);
void add_table_routes(Router& router);
void add_function_routes(Router& router);
void add_partition_routes(Router& router);
void add_sync_routes(Router& router);
void add_settings_routes(Router& router);
void add_notification_routes(Router& router);
void add_scheduler_routes(Router& router);
// The /__sandbox control API.
void add_control_routes(Router& router);

}  // namespace qv::sandbox
