// The agents of a pipeline duplication: the original's source and target
// agents read from its configuration, their credentials, and the agent
// entries of the copy (new tag, operator's password, host and port
// overrides). A hidden credential of the original ("<hidden>", "*******") is
// never carried over as if it were the value. Thread-safe (stateless).
#pragma once
#include <optional>
#include <string>

#include "core/json.h"
#include "hub/hub_session.h"

namespace qv::package {

struct OriginalAgents {
  Json source;  // the first SOURCE agent map
  Json target;  // the first TARGET agent map
  std::string pipeline_name;
};

// GET /pipelines/{id}/config and its checks; throws qv::Error with the
// check's message ("Pipeline must have both SOURCE and TARGET agents", ...).
OriginalAgents read_original_agents(const HubSession& hub, const std::string& pipeline_id);

// {hostCredentials, customHostCredentials} of an agent: the hub's
// credentials answer when non-empty, else the agent map's own values.
Json _fetch_agent_credentials(const HubSession& hub, const std::string& pipeline_id, const Json& agent);

struct CopyAgentSettings {
  std::string side;  // "source" / "target", for log lines
  std::string tag;
  std::string password;
  std::optional<std::string> host;
  std::optional<int> port;  // 0 keeps the original
};

// The agent entry of the copy in the configuration-only import's form.
Json copy_agent_payload(const Json& original, const Json& credentials, const CopyAgentSettings& settings);

}  // namespace qv::package
