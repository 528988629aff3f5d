// Hub calls on a pipeline's agents: adding (a GET that creates), attaching
// and detaching, reading, credentials, specific configuration and
// certificates. Answers as the hub sent them; failures propagate as
// VantorRequestError. Thread-safe (stateless).
#pragma once
#include <string>

#include "core/json.h"
#include "hub/hub_session.h"

namespace qv {

enum class AgentRole { Source, Target };

// "SOURCE" / "TARGET".
std::string agent_role_name(AgentRole role);

// GET /pipelines/{pipeline_id}/agents/add?agentType={source|target}
//     &agentUserTag=...&agentInternalName=...  (creates an agent on every call)
Json add_agent(const HubSession& hub, const std::string& pipeline_id, AgentRole role,
               const std::string& agent_user_tag, const std::string& agent_internal_name);
// The agent id of an add_agent answer: agentId, else id, as text; "" when none.
std::string added_agent_id(const Json& answer);

// PUT /pipelines/{pipeline_id}/agents/{agent_id}?agentType={SOURCE|TARGET}, no body
Json assign_agent(const HubSession& hub, const std::string& pipeline_id, const std::string& agent_id,
                  AgentRole role);
// DELETE /pipelines/{pipeline_id}/agents/{agent_id}
Json unassign_agent(const HubSession& hub, const std::string& pipeline_id, const std::string& agent_id);
// GET /pipelines/{pipeline_id}/agents
Json list_pipeline_agents(const HubSession& hub, const std::string& pipeline_id);
// GET /pipelines/{pipeline_id}/agents/{agent_id}
Json get_agent(const HubSession& hub, const std::string& pipeline_id, const std::string& agent_id);
// GET /pipelines/{pipeline_id}/agents/{agent_id}?includeSecrets=true (query
// written into the path; the hub answers secrets to a super administrator)
Json get_agent_raw(const HubSession& hub, const std::string& pipeline_id, const std::string& agent_id);

// GET /pipelines/{pipeline_id}/agents/{agent_id}/config/credentials
Json get_agent_credentials(const HubSession& hub, const std::string& pipeline_id, const std::string& agent_id);
// PUT /pipelines/{pipeline_id}/agents/{agent_id}/config/credentials
//     {"hostCredentials", "customHostCredentials"}. certificatePath and
// certificateType are left out of hostCredentials (the hub keeps its own);
// a credentials value that is not a map is sent as an empty map.
Json put_agent_credentials(const HubSession& hub, const std::string& pipeline_id, const std::string& agent_id,
                           const Json& host_credentials, const Json& custom_host_credentials);
// PUT /pipelines/{pipeline_id}/agents/{agent_id}/config/specific {"configuration"}
Json put_agent_specific_config(const HubSession& hub, const std::string& pipeline_id,
                               const std::string& agent_id, const Json& configuration);

// The Certificate-Ext value for a file extension: lower case, without the
// leading dot, "crt" when empty.
std::string certificate_extension_header(const std::string& extension);
// PUT /pipelines/{pipeline_id}/agents/{agent_id}/config/certificate/{certificate_type}
// with the file's bytes (no Content-Type) and the header Certificate-Ext.
Json put_agent_certificate(const HubSession& hub, const std::string& pipeline_id, const std::string& agent_id,
                           const std::string& certificate_type, const std::string& bytes,
                           const std::string& extension);
// The same call with a certificate document sent as a JSON body.
Json put_agent_certificate_json(const HubSession& hub, const std::string& pipeline_id,
                                const std::string& agent_id, const std::string& certificate_type,
                                const Json& certificate, const std::string& extension);

}  // namespace qv
