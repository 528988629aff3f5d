// The /__sandbox control API used by tests: journal, failure rules, switches,
// state dump and reset.
#include "sandbox/router.h"
#include "sandbox/state.h"

namespace qv::sandbox {

// Every control route is Open, so tests reach them without a token.
void add_control_routes(Router& r) {
  r.add("GET", "/__sandbox/requests",
        [](SandboxState& s, HubRequest&) { return HubResponse::json(s.journal); }, Access::Open);
  r.add("DELETE", "/__sandbox/requests",
        [](SandboxState& s, HubRequest&) {
          s.journal = Json::array();
          return HubResponse::json({{"cleared", true}});
        },
        Access::Open);
  r.add("GET", "/__sandbox/fail",
        [](SandboxState& s, HubRequest&) {
          Json list = Json::array();
          for (const auto& rule : s.rules) list.push_back(rule.rule_json);
          return HubResponse::json(list);
        },
        Access::Open);
  r.add("POST", "/__sandbox/fail",
        [](SandboxState& s, HubRequest& req) {
          // A single rule object is wrapped into a one-element list. All rules are parsed before
          // any is added, so one bad rule installs none.
          Json rule_list = req.json.is_array() ? req.json : Json::array({req.json});
          std::vector<FailureRule> parsed;
          for (const auto& rule_json : rule_list) parsed.push_back(s.parse_rule(rule_json));
          for (auto& rule : parsed) s.rules.push_back(std::move(rule));
          // The count covers all installed rules, not just the ones in this request.
          return HubResponse::json({{"rules", s.rules.size()}});
        },
        Access::Open);
  r.add("DELETE", "/__sandbox/fail",
        [](SandboxState& s, HubRequest&) {
          s.rules.clear();
          return HubResponse::json({{"rules", 0}});
        },
        Access::Open);
  r.add("GET", "/__sandbox/settings",
        [](SandboxState& s, HubRequest&) { return HubResponse::json(s.settings); }, Access::Open);
  r.add("POST", "/__sandbox/settings",
        [](SandboxState& s, HubRequest& req) {
          if (!req.json.is_object()) throw HubError(400, "Settings are a JSON object");
          // Settings are merged key by key; keys absent from the body keep their values.
          for (const auto& [k, v] : req.json.items()) s.settings[k] = v;
          return HubResponse::json(s.settings);
        },
        Access::Open);
  r.add("GET", "/__sandbox/state",
        [](SandboxState& s, HubRequest&) { return HubResponse::json(s.dump()); }, Access::Open);
  r.add("POST", "/__sandbox/reset",
        [](SandboxState& s, HubRequest&) {
          // Reset goes through load again, with the seed path kept in the state.
          s.load(s.seed_path);
          return HubResponse::json({{"reset", true}});
        },
        Access::Open);
}

}  // namespace qv::sandbox
