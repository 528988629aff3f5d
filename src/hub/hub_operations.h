// The web application's own hub operations: login, the pipeline list, the
// certificate upload and the classification of a pipeline's source and target
// as "SQL" or "NoSQL" through the agent type catalog.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/limits.h"
#include "hub/hub_session.h"

namespace qv {

// Builds a client for the hub and logs in; returns the client with the hub
// token. Nothing is installed: the caller keeps or installs the session once
// the login has succeeded, so a refused login leaves every earlier client in
// place. Throws HttpError for a refused login (its text is the client's
// description of the answer) and qv::Error("Authentication failed: no token
// returned"). The whole login is limited to `timeout_seconds`.
HubSession authenticate(const std::string& base_url, const std::string& username, const std::string& password,
                        bool use_ssl, bool skip_verify, long timeout_seconds = limits::kLoginTimeoutSeconds);

struct PipelineEntry {
  std::string id;
  std::optional<std::string> name, description;
  bool is_in_maintenance_mode = false;
};

// GET /pipelines; the hub's order is kept and items without an id are
// skipped. A non-list answer gives an empty list.
std::vector<PipelineEntry> list_pipelines(const HubSession& hub);
// The entries of a GET /pipelines answer.
std::vector<PipelineEntry> pipeline_entries(const Json& answer);

// PUT of the certificate's raw bytes with the header Certificate-Ext.
// Failures are logged and passed on.
void upload_agent_certificate(const HubSession& hub, const std::string& pipeline_id,
                              const std::string& agent_id, const std::string& certificate_type,
                              const std::string& bytes, const std::string& extension);

// (source kind, target kind) of a pipeline; "SQL" for a side that cannot be
// classified. Hub and catalog failures pass to the caller.
std::pair<std::string, std::string> infer_agent_schema_types(const HubSession& hub,
                                                             const std::string& pipeline_id);
// Classifies the first SOURCE and first TARGET agent of an agents list by its
// agentTag; (nullopt, nullopt) when `agents` is not a list (catalog not read).
std::pair<std::optional<std::string>, std::optional<std::string>> infer_schema_types_from_agents_list(
    const Json& agents);

}  // namespace qv
