// The configuration-only pipeline import: a new pipeline with its agents and
// their connection settings, without entities. The package import and the
// pipeline duplication build on it. The pipeline is left marked as not
// configured; the caller marks it completed once its entities are in place.
// Thread-safe (stateless; all state is the hub's).
#pragma once
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/json.h"
#include "hub/hub_session.h"

namespace qv::package {

// A refused configuration or a failed step of the import; the message is
// the operator's text ("Config must contain a non-empty 'agents' list",
// "Each agent must declare 'agentType' and 'agentTag'", ...). Hub failures
// reach the caller as the hub client's VantorRequestError.
struct PipelineConfigImportError : Error {
  using Error::Error;
};

// An agent whose host credentials name a certificate: its credentials wait
// until the certificate has been uploaded. The same values are also left on
// the agent's entry of the configuration as `_certificate_path`,
// `_certificate_type`, `_agent_id`, `_host_credentials` and
// `_custom_host_credentials`.
struct DeferredAgentCredentials {
  std::size_t agent_index = 0;  // position in the configuration's `agents`
  std::string agent_id;
  std::string certificate_path;
  std::string certificate_type;
  Json host_credentials;         // without certificatePath / certificateType
  Json custom_host_credentials;
};

struct PipelineConfigImportResult {
  std::string pipeline_id;
  std::string pipeline_name;
  std::vector<DeferredAgentCredentials> deferred;

  // {"pipelineId", "pipelineName"}
  Json to_json() const;
};

// Adds an agent to a pipeline and attaches it: GET .../agents/add, then
// PUT .../agents/{id}?agentType=SOURCE|TARGET. `agent_type` is trimmed and
// compared without case. Returns the new agent's id. Throws
// PipelineConfigImportError ("Unsupported agentType ...", "Vantor did not
// return an agentId ...", "Unexpected response ...") or the hub's error.
std::string _add_agent_to_pipeline_via_vantor(const HubSession& hub, const std::string& pipeline_id,
                                              const std::string& agent_type, const std::string& agent_user_tag,
                                              const std::string& agent_internal_name);

// Creates a new pipeline from `config` ({pipelineName?, agents: [...]}, the
// agent entries of agents-config.yaml), never reusing an existing one: a
// taken name becomes "{name} (restored)", "{name} (restored 2)", ... Agents
// are added in order; the first that fails ends the import (what was created
// stays in the hub). Deferred-credentials records are written onto `config`'s
// agent entries. Masked passwords ("*******", "<hidden>") are never sent.
PipelineConfigImportResult import_pipeline_config_only(const HubSession& hub, Json& config);

}  // namespace qv::package
