/*
 * Wraps agent operations on a pipeline as hub requests through fetch_vantor, with paths built from
 * hub_paths and query parameters, a JSON body, a raw body or headers set in RequestOptions. Adding
 * uses GET with query parameters, role changes, credentials, configuration and certificates use
 * PUT, and removal uses DELETE; calls that name no method rely on fetch_vantor's default.
 * added_agent_id extracts the new agent's id from the add answer, and certificate_extension_header
 * normalizes the value sent with certificate uploads.
 */
#include "hub/agents_api.h"

#include "core/text.h"
#include "hub/hub_paths.h"

namespace qv {
namespace {

std::string certificate_path(const std::string& pipeline_id, const std::string& agent_id,
                             const std::string& certificate_type) {
  // The certificate type is passed through url_encode_segment before it becomes the last segment
  // of the path.
  return hub_paths::agent(pipeline_id, agent_id) + "/config/certificate/" + url_encode_segment(certificate_type);
}

// Anything but a JSON object, null included, becomes {}, so both credential fields of the request
// body are objects.
Json map_or_empty(const Json& value) { return value.is_object() ? value : Json::object(); }

}  // namespace

// Every role other than Source maps to TARGET.
std::string agent_role_name(AgentRole role) { return role == AgentRole::Source ? "SOURCE" : "TARGET"; }

Json add_agent(const HubSession& hub, const std::string& pipeline_id, AgentRole role,
               const std::string& agent_user_tag, const std::string& agent_internal_name) {
  RequestOptions options;
  // The add request sends the role lower-cased ("source" or "target"), whereas assign_agent sends
  // it upper-cased.
  options.params = {{"agentType", to_lower(agent_role_name(role))},
                    {"agentUserTag", agent_user_tag},
                    {"agentInternalName", agent_internal_name}};
  return fetch_vantor(hub, hub_paths::pipeline(pipeline_id) + "/agents/add", "GET", options);
}

std::string added_agent_id(const Json& answer) {
  if (!answer.is_object()) return {};
  // agentId is preferred over id. A null or empty value falls through to the next key, and a
  // non-string value such as 42 becomes its JSON text "42".
  for (const char* key : {"agentId", "id"}) {
    auto it = answer.find(key);
    if (it == answer.end() || it->is_null()) continue;
    std::string id = it->is_string() ? it->get<std::string>() : to_json_text(*it);
    if (!id.empty()) return id;
  }
  return {};
}

Json assign_agent(const HubSession& hub, const std::string& pipeline_id, const std::string& agent_id,
                  AgentRole role) {
  RequestOptions options;
  options.params = {{"agentType", agent_role_name(role)}};
  return fetch_vantor(hub, hub_paths::agent(pipeline_id, agent_id), "PUT", options);
}

Json unassign_agent(const HubSession& hub, const std::string& pipeline_id, const std::string& agent_id) {
  return fetch_vantor(hub, hub_paths::agent(pipeline_id, agent_id), "DELETE");
}

Json list_pipeline_agents(const HubSession& hub, const std::string& pipeline_id) {
  return fetch_vantor(hub, hub_paths::pipeline(pipeline_id) + "/agents");
}

Json get_agent(const HubSession& hub, const std::string& pipeline_id, const std::string& agent_id) {
  return fetch_vantor(hub, hub_paths::agent(pipeline_id, agent_id));
}

Json get_agent_raw(const HubSession& hub, const std::string& pipeline_id, const std::string& agent_id) {
  // Unlike get_agent, asks the hub to include secrets in the answer.
  return fetch_vantor(hub, hub_paths::agent(pipeline_id, agent_id) + "?includeSecrets=true");
}

Json get_agent_credentials(const HubSession& hub, const std::string& pipeline_id, const std::string& agent_id) {
  return fetch_vantor(hub, hub_paths::agent(pipeline_id, agent_id) + "/config/credentials");
}

Json put_agent_credentials(const HubSession& hub, const std::string& pipeline_id, const std::string& agent_id,
                           const Json& host_credentials, const Json& custom_host_credentials) {
  Json host = map_or_empty(host_credentials);
  // The certificate fields are removed from the copied host credentials, so the credentials
  // request never carries them.
  host.erase("certificatePath");
  host.erase("certificateType");
  RequestOptions options;
  options.body = Json{{"hostCredentials", host}, {"customHostCredentials", map_or_empty(custom_host_credentials)}};
  return fetch_vantor(hub, hub_paths::agent(pipeline_id, agent_id) + "/config/credentials", "PUT", options);
}

Json put_agent_specific_config(const HubSession& hub, const std::string& pipeline_id,
                               const std::string& agent_id, const Json& configuration) {
  RequestOptions options;
  options.body = Json{{"configuration", configuration}};
  return fetch_vantor(hub, hub_paths::agent(pipeline_id, agent_id) + "/config/specific", "PUT", options);
}

std::string certificate_extension_header(const std::string& extension) {
  // Normalizes the header value: " .PEM " gives "pem" and "..crt" gives "crt"; an empty or all-dot
  // value falls back to "crt".
  std::string ext = to_lower(trim(extension));
  while (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  return ext.empty() ? "crt" : ext;
}

Json put_agent_certificate(const HubSession& hub, const std::string& pipeline_id, const std::string& agent_id,
                           const std::string& certificate_type, const std::string& bytes,
                           const std::string& extension) {
  RequestOptions options;
  // The raw bytes are the body and the extension goes in the Certificate-Ext header;
  // put_agent_certificate_json uses the same path and header with a JSON body instead.
  options.raw_body = bytes;
  options.headers = {{"Certificate-Ext", certificate_extension_header(extension)}};
  return fetch_vantor(hub, certificate_path(pipeline_id, agent_id, certificate_type), "PUT", options);
}

Json put_agent_certificate_json(const HubSession& hub, const std::string& pipeline_id,
                                const std::string& agent_id, const std::string& certificate_type,
                                const Json& certificate, const std::string& extension) {
  RequestOptions options;
  options.body = certificate;
  options.headers = {{"Certificate-Ext", certificate_extension_header(extension)}};
  return fetch_vantor(hub, certificate_path(pipeline_id, agent_id, certificate_type), "PUT", options);
}

}  // namespace qv
