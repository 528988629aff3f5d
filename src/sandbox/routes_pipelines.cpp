// Pipelines and their configuration.
#include "core/text.h"
#include "sandbox/router.h"
#include "sandbox/state.h"

namespace qv::sandbox {
namespace {

// Picks the pipeline's agents whose agentType equals agent_type exactly and returns their id and
// tag; the tag is empty when missing.
Json agents_info(const Json& pipeline, const std::string& agent_type) {
  Json out = Json::array();
  for (const auto& a : pipeline["agents"])
    if (a.value("agentType", std::string()) == agent_type)
      out.push_back({{"agentId", agent_id_of(a)}, {"agentTag", a.value("agentTag", std::string())}});
  return out;
}

HubResponse list_pipelines(SandboxState& s, HubRequest&) {
  Json out = Json::array();
  for (const auto& p : s.pipelines) out.push_back(pipeline_summary(p));
  return HubResponse::json(out);
}

HubResponse get_pipeline(SandboxState& s, HubRequest& req) {
  Json& p = s.pipeline(req.param("pipeline_id"));
  Json out = pipeline_summary(p);
  // Agents whose type is neither SOURCE nor TARGET appear in neither list.
  out["sourceAgentsInfo"] = agents_info(p, "SOURCE");
  out["targetAgentsInfo"] = agents_info(p, "TARGET");
  return HubResponse::json(out);
}

HubResponse get_pipeline_config(SandboxState& s, HubRequest& req) {
  Json& p = s.pipeline(req.param("pipeline_id"));
  // The request decides whether agent_view includes secret values for every agent in the answer.
  bool secrets = s.wants_secrets(req);
  Json agents = Json::array();
  for (const auto& a : p["agents"]) agents.push_back(agent_view(a, secrets));
  Json out = pipeline_summary(p);
  // The stored "name" is added under "pipelineName" on top of the summary fields.
  out["pipelineName"] = p.value("name", std::string());
  out["agents"] = agents;
  return HubResponse::json(out);
}

// Names need not be unique: callers choose unique names themselves.
HubResponse create_pipeline(SandboxState& s, HubRequest& req) {
  if (!req.json.is_object()) throw HubError(400, "A pipeline is a JSON object");
  std::string name = req.json.value("name", std::string());
  if (trim(name).empty()) throw HubError(400, "A pipeline needs a name");
  // The id is always generated here, and any id in the body is ignored.
  std::string id = uuid4();
  Json p = {{"pipelineId", id},
            {"name", name},
            {"description", req.json.contains("description") ? req.json["description"] : Json(nullptr)},
            {"isInMaintenanceMode", false},
            {"configurationCompleted", req.json.value("configurationCompleted", false)},
            {"agents", Json::array()},
            {"entities", Json::array()}};
  // prepare_pipeline runs before the copy is stored, so the stored pipeline and the returned
  // summary match.
  prepare_pipeline(p);
  s.pipelines.push_back(p);
  return HubResponse::json(pipeline_summary(p));
}

HubResponse update_pipeline(SandboxState& s, HubRequest& req) {
  Json& p = s.pipeline(req.param("pipeline_id"));
  if (!req.json.is_object()) throw HubError(400, "Expected a JSON object");
  // Only these three keys can change, and any others in the body are ignored. Values are copied
  // without type checks.
  for (const char* key : {"name", "description", "configurationCompleted"})
    if (req.json.contains(key)) p[key] = req.json[key];
  return HubResponse::json(pipeline_summary(p));
}

HubResponse delete_pipeline(SandboxState& s, HubRequest& req) {
  // The pipeline is looked up first, as the other handlers do, so an unknown id is dealt with
  // before the list is rebuilt.
  s.pipeline(req.param("pipeline_id"));
  Json kept = Json::array();
  // Rebuilds the list without every pipeline that carries this id.
  for (const auto& p : s.pipelines)
    if (p["pipelineId"] != req.param("pipeline_id")) kept.push_back(p);
  s.pipelines = kept;
  return HubResponse::json({{"pipelineId", req.param("pipeline_id")}, {"deleted", true}});
}

// Shared by enter and exit. The current mode is not checked, so repeating a command leaves the
// same state.
HubResponse set_maintenance(SandboxState& s, HubRequest& req, bool on) {
  Json& p = s.pipeline(req.param("pipeline_id"));
  p["isInMaintenanceMode"] = on;
  return HubResponse::json(pipeline_summary(p));
}

}  // namespace

void add_pipeline_routes(Router& r) {
  r.add("GET", "/pipelines", list_pipelines);
  r.add("POST", "/pipelines", create_pipeline);
  r.add("GET", "/pipelines/{pipeline_id}", get_pipeline);
  r.add("PUT", "/pipelines/{pipeline_id}", update_pipeline);
  r.add("DELETE", "/pipelines/{pipeline_id}", delete_pipeline);
  r.add("GET", "/pipelines/{pipeline_id}/config", get_pipeline_config);
  r.add("POST", "/pipelines/{pipeline_id}/commands/maintenance/enter",
        [](SandboxState& s, HubRequest& req) { return set_maintenance(s, req, true); });
  r.add("POST", "/pipelines/{pipeline_id}/commands/maintenance/exit",
        [](SandboxState& s, HubRequest& req) { return set_maintenance(s, req, false); });
}

}  // namespace qv::sandbox
