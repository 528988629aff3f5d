// Agents of a pipeline: adding, attaching, credentials, specific
// configuration and certificates.
#include "core/text.h"
#include "sandbox/router.h"
#include "sandbox/state.h"

namespace qv::sandbox {
namespace {

// Declared ahead because upload_certificate, above its definition, uses it.
Json& any_agent(SandboxState& s, Json& pipeline, const std::string& agent_id);

// Stores (pipeline, agent, certificate type) -> bytes and extension; a later
// upload of the same type replaces the earlier one.
HubResponse upload_certificate(SandboxState& s, HubRequest& req) {
  Json& p = s.pipeline(req.param("pipeline_id"));
  Json& agent = any_agent(s, p, req.param("agent_id"));
  if (req.body.empty()) throw HubError(400, "The certificate is empty");
  // The extension comes from the certificate-ext header, lower-cased, with "crt" when that header
  // is absent or empty; it also ends the certificatePath below.
  std::string ext = to_lower(req.header("certificate-ext"));
  Json record = {{"pipelineId", p["pipelineId"]},
                 {"agentId", agent_id_of(agent)},
                 {"certificateType", req.param("certificate_type")},
                 {"extension", ext.empty() ? "crt" : ext},
                 {"contentType", req.header("content-type")},
                 {"size", req.body.size()},
                 {"sha256", sha256_hex(req.body)},
                 {"contentBase64", base64_encode(req.body)}};
  // Rebuilds the list without any earlier record for the same pipeline, agent and type, then
  // appends the new one. At most one record per triple is kept, and the newest sits last.
  Json kept = Json::array();
  for (auto& c : s.certificates)
    if (!(c["pipelineId"] == record["pipelineId"] && c["agentId"] == record["agentId"] &&
          c["certificateType"] == record["certificateType"]))
      kept.push_back(c);
  kept.push_back(record);
  s.certificates = kept;
  // Example: agent "a1", type "ca", extension "pem" gives "/opt/certificates/a1/ca.pem".
  // put_credentials keeps these two keys when a later body leaves them out.
  agent["hostCredentials"]["certificateType"] = req.param("certificate_type");
  agent["hostCredentials"]["certificatePath"] =
      "/opt/certificates/" + agent_id_of(agent) + "/" + req.param("certificate_type") + "." +
      record["extension"].get<std::string>();
  return HubResponse::json({{"message", "Certificate uploaded"},
                            {"certificateType", record["certificateType"]},
                            {"extension", record["extension"]},
                            {"size", record["size"]}});
}

// An agent of the pipeline, attached or only added.
Json& any_agent(SandboxState& s, Json& pipeline, const std::string& agent_id) {
  // Attached agents are searched first. An added-only agent must also carry this pipeline's id,
  // since new_agents holds agents of every pipeline.
  for (auto& a : pipeline["agents"])
    if (agent_id_of(a) == agent_id) return a;
  for (auto& a : s.new_agents)
    if (agent_id_of(a) == agent_id && a["pipelineId"] == pipeline["pipelineId"]) return a;
  throw HubError(404, "Agent with id " + agent_id + " not found in pipeline " +
                          pipeline.value("pipelineId", std::string()));
}

std::string agent_type_query(const HubRequest& req) {
  // An absent agentType gives an empty string, which callers read as no type. The value is
  // upper-cased, so "source" is accepted.
  std::string type = to_upper(req.query_value("agentType").value_or(""));
  if (!type.empty() && type != "SOURCE" && type != "TARGET")
    throw HubError(400, "agentType must be SOURCE or TARGET");
  return type;
}

// A GET that creates an agent: it is not attached until the PUT below.
// `agentTag` is the internal name (the catalog key), `agentUserTag` the
// operator's tag.
HubResponse add_agent(SandboxState& s, HubRequest& req) {
  Json& p = s.pipeline(req.param("pipeline_id"));
  std::string type = agent_type_query(req);
  // Unlike attaching, adding needs a type.
  if (type.empty()) throw HubError(400, "agentType is required");
  std::string user_tag = req.query_value("agentUserTag").value_or("");
  // agentInternalName falls back to agentUserTag, and a result of only whitespace is refused. The
  // lower-cased name keys the seed's newAgentDatabases; an unknown tag gets an empty database
  // name.
  std::string internal = req.query_value("agentInternalName").value_or(user_tag);
  if (trim(internal).empty()) throw HubError(400, "agentInternalName or agentUserTag is required");
  std::string tag = to_lower(internal);
  Json databases = s.seed.value("newAgentDatabases", Json::object());
  Json agent = {{"agentId", uuid4()},
                {"agentType", type},
                {"agentTag", tag},
                {"agentUserTag", user_tag.empty() ? internal : user_tag},
                {"status", "CREATED"},
                {"hostCredentials", Json::object()},
                {"customHostCredentials", Json::object()},
                {"specificConfiguration", Json::object()},
                {"database", databases.value(tag, std::string())},
                {"pipelineId", p["pipelineId"]}};
  // The agent exists only in new_agents, with status CREATED, until a PUT attaches it.
  s.new_agents.push_back(agent);
  return HubResponse::json(agent_view(agent, false));
}

HubResponse attach_agent(SandboxState& s, HubRequest& req) {
  Json& p = s.pipeline(req.param("pipeline_id"));
  std::string type = agent_type_query(req);
  const std::string& id = req.param("agent_id");
  // Attaching an agent that is already in the pipeline only updates its type and returns it, so
  // the PUT can be repeated.
  for (auto& a : p["agents"])
    if (agent_id_of(a) == id) {
      if (!type.empty()) a["agentType"] = type;
      return HubResponse::json(agent_view(a, false));
    }
  // Otherwise the agent must be added-only. It is copied, stripped of pipelineId, marked RUNNING
  // and moved from new_agents into the pipeline's agents.
  Json& added = any_agent(s, p, id);
  Json agent = added;
  agent.erase("pipelineId");
  if (!type.empty()) agent["agentType"] = type;
  agent["status"] = "RUNNING";
  Json rest = Json::array();
  for (const auto& a : s.new_agents)
    if (agent_id_of(a) != id) rest.push_back(a);
  s.new_agents = rest;
  p["agents"].push_back(agent);
  return HubResponse::json(agent_view(agent, false));
}

HubResponse detach_agent(SandboxState& s, HubRequest& req) {
  Json& p = s.pipeline(req.param("pipeline_id"));
  s.agent(p, req.param("agent_id"));
  Json kept = Json::array();
  // The pipeline's list is rebuilt without this id; the agent does not go back into new_agents.
  for (const auto& a : p["agents"])
    if (agent_id_of(a) != req.param("agent_id")) kept.push_back(a);
  p["agents"] = kept;
  return HubResponse::json({{"agentId", req.param("agent_id")}, {"detached", true}});
}

HubResponse list_agents(SandboxState& s, HubRequest& req) {
  Json& p = s.pipeline(req.param("pipeline_id"));
  Json out = Json::array();
  for (const auto& a : p["agents"]) out.push_back(agent_view(a, false));
  return HubResponse::json(out);
}

HubResponse get_agent(SandboxState& s, HubRequest& req) {
  Json& p = s.pipeline(req.param("pipeline_id"));
  // Whether secrets appear is decided by s.wants_secrets for this request. pipelineId is dropped
  // from the view.
  Json view = agent_view(any_agent(s, p, req.param("agent_id")), s.wants_secrets(req));
  view.erase("pipelineId");
  return HubResponse::json(view);
}

HubResponse get_credentials(SandboxState& s, HubRequest& req) {
  Json& p = s.pipeline(req.param("pipeline_id"));
  // Both maps come from the same view as get_agent, with empty objects where the view has none.
  Json view = agent_view(any_agent(s, p, req.param("agent_id")), s.wants_secrets(req));
  return HubResponse::json({{"hostCredentials", view.value("hostCredentials", Json::object())},
                            {"customHostCredentials", view.value("customHostCredentials", Json::object())}});
}

HubResponse put_credentials(SandboxState& s, HubRequest& req) {
  Json& p = s.pipeline(req.param("pipeline_id"));
  Json& agent = any_agent(s, p, req.param("agent_id"));
  // Both maps are replaced wholesale. A missing customHostCredentials becomes an empty object, not
  // the previous value.
  if (!req.json.is_object()) throw HubError(400, "Expected {hostCredentials, customHostCredentials}");
  Json host = req.json.value("hostCredentials", Json::object());
  if (!host.is_object()) throw HubError(400, "hostCredentials must be an object");
  // A certificate uploaded earlier stays attached to the credentials.
  for (const char* key : {"certificatePath", "certificateType"})
    if (!host.contains(key) && agent["hostCredentials"].contains(key)) host[key] = agent["hostCredentials"][key];
  agent["hostCredentials"] = host;
  agent["customHostCredentials"] = req.json.value("customHostCredentials", Json::object());
  return HubResponse::json({{"agentId", agent_id_of(agent)}, {"updated", true}});
}

HubResponse put_specific(SandboxState& s, HubRequest& req) {
  Json& p = s.pipeline(req.param("pipeline_id"));
  Json& agent = any_agent(s, p, req.param("agent_id"));
  // The configuration replaces the earlier one entirely; nothing is merged.
  if (!req.json.is_object() || !req.json.contains("configuration") || !req.json["configuration"].is_object())
    throw HubError(400, "Expected {\"configuration\": {...}}");
  agent["specificConfiguration"] = req.json["configuration"];
  return HubResponse::json({{"agentId", agent_id_of(agent)}, {"updated", true}});
}

}  // namespace

void add_agent_routes(Router& r) {
  // Registered before the GET on {agent_id}, which has the same shape, so ".../agents/add" reaches
  // add_agent rather than get_agent.
  r.add("GET", "/pipelines/{pipeline_id}/agents/add", add_agent);
  r.add("GET", "/pipelines/{pipeline_id}/agents", list_agents);
  r.add("GET", "/pipelines/{pipeline_id}/agents/{agent_id}", get_agent);
  r.add("PUT", "/pipelines/{pipeline_id}/agents/{agent_id}", attach_agent);
  r.add("DELETE", "/pipelines/{pipeline_id}/agents/{agent_id}", detach_agent);
  r.add("GET", "/pipelines/{pipeline_id}/agents/{agent_id}/config/credentials", get_credentials);
  r.add("PUT", "/pipelines/{pipeline_id}/agents/{agent_id}/config/credentials", put_credentials);
  r.add("PUT", "/pipelines/{pipeline_id}/agents/{agent_id}/config/specific", put_specific);
  r.add("PUT", "/pipelines/{pipeline_id}/agents/{agent_id}/config/certificate/{certificate_type}",
        upload_certificate);
}

}  // namespace qv::sandbox
