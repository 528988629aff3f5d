// Agents of a pipeline: certificates.
#include "core/text.h"
#include "sandbox/router.h"
#include "sandbox/state.h"

namespace qv::sandbox {
namespace {

// Stores (pipeline, agent, certificate type) -> bytes and extension; a later
// upload of the same type replaces the earlier one.
HubResponse upload_certificate(SandboxState& s, HubRequest& req) {
  Json& p = s.pipeline(req.param("pipeline_id"));
  Json& agent = s.agent(p, req.param("agent_id"));
  if (req.body.empty()) throw HubError(400, "The certificate is empty");
  std::string ext = to_lower(req.header("certificate-ext"));
  Json record = {{"pipelineId", p["pipelineId"]},
                 {"agentId", agent_id_of(agent)},
                 {"certificateType", req.param("certificate_type")},
                 {"extension", ext.empty() ? "crt" : ext},
                 {"contentType", req.header("content-type")},
                 {"size", req.body.size()},
                 {"sha256", sha256_hex(req.body)},
                 {"contentBase64", base64_encode(req.body)}};
  Json kept = Json::array();
  for (auto& c : s.certificates)
    if (!(c["pipelineId"] == record["pipelineId"] && c["agentId"] == record["agentId"] &&
          c["certificateType"] == record["certificateType"]))
      kept.push_back(c);
  kept.push_back(record);
  s.certificates = kept;
  agent["hostCredentials"]["certificateType"] = req.param("certificate_type");
  agent["hostCredentials"]["certificatePath"] =
      "/opt/certificates/" + agent_id_of(agent) + "/" + req.param("certificate_type") + "." +
      record["extension"].get<std::string>();
  return HubResponse::json({{"message", "Certificate uploaded"},
                            {"certificateType", record["certificateType"]},
                            {"extension", record["extension"]},
                            {"size", record["size"]}});
}

}  // namespace

void add_agent_routes(Router& r) {
  r.add("PUT", "/pipelines/{pipeline_id}/agents/{agent_id}/config/certificate/{certificate_type}",
        upload_certificate);
}

}  // namespace qv::sandbox
