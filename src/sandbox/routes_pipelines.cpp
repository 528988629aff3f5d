// Pipelines and their configuration.
#include "core/text.h"
#include "sandbox/router.h"
#include "sandbox/state.h"

namespace qv::sandbox {
namespace {

Json agents_info(const Json& pipeline, const std::string& agent_type) {
  Json out = Json::array();
  for (const auto& a : pipeline["agents"])
    if (a.value("agentType", std::string()) == agent_type)
      out.push_back({{"agentId", agent_id_of(a)}, {"agentTag", a.value("agentTag", std::string())}});
  return out;
}

// Secrets are shown to a super administrator who asks for them, with either
// spelling of the flag.
bool wants_secrets(SandboxState& s, const HubRequest& req) {
  return (req.query_flag("include_secrets") || req.query_flag("includeSecrets")) &&
         s.is_super_admin(req.user);
}

HubResponse list_pipelines(SandboxState& s, HubRequest&) {
  Json out = Json::array();
  for (const auto& p : s.pipelines) out.push_back(pipeline_summary(p));
  return HubResponse::json(out);
}

HubResponse get_pipeline(SandboxState& s, HubRequest& req) {
  Json& p = s.pipeline(req.param("pipeline_id"));
  Json out = pipeline_summary(p);
  out["sourceAgentsInfo"] = agents_info(p, "SOURCE");
  out["targetAgentsInfo"] = agents_info(p, "TARGET");
  return HubResponse::json(out);
}

HubResponse get_pipeline_config(SandboxState& s, HubRequest& req) {
  Json& p = s.pipeline(req.param("pipeline_id"));
  bool secrets = wants_secrets(s, req);
  Json agents = Json::array();
  for (const auto& a : p["agents"]) agents.push_back(agent_view(a, secrets));
  Json out = pipeline_summary(p);
  out["pipelineName"] = p.value("name", std::string());
  out["agents"] = agents;
  return HubResponse::json(out);
}

}  // namespace

void add_pipeline_routes(Router& r) {
  r.add("GET", "/pipelines", list_pipelines);
  r.add("GET", "/pipelines/{pipeline_id}", get_pipeline);
  r.add("GET", "/pipelines/{pipeline_id}/config", get_pipeline_config);
}

}  // namespace qv::sandbox
