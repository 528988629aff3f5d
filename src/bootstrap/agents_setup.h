// The pipeline's agents from the configuration: adding and assigning them,
// their credentials (with certificates), specific configuration, the
// entities configured on them, and the check that the hub lists them.
// Thread-safe (stateless); the run is single-threaded.
#pragma once
#include <string>
#include <vector>

#include "bootstrap/certificates.h"
#include "core/json.h"
#include "hub/hub_session.h"

namespace qv {

struct PreparedAgent {
  std::string agent_id;
  std::string agent_type;  // "SOURCE" or "TARGET"
  std::string user_tag;
  Json config;             // the agent's entry of the configuration
};

// Adds and assigns every agent of config["agents"], in order; entries that
// are not maps are skipped with a warning. Throws BootstrapError for a bad
// entry or an unusable answer; hub errors propagate.
std::vector<PreparedAgent> add_configured_agents(const HubSession& hub, const std::string& pipeline_id,
                                                 const Json& config);

// Uploads each agent's certificate (when both certificatePath and
// certificateType are set) and sends its credentials.
void configure_agent_credentials(const HubSession& hub, const std::string& pipeline_id,
                                 const std::vector<PreparedAgent>& agents, const CertificateFolders& folders);

// Sends each non-empty specificConfiguration.
void configure_agent_specifics(const HubSession& hub, const std::string& pipeline_id,
                               const std::vector<PreparedAgent>& agents);

// The entities of all agents merged by entityName in order of first
// appearance, each with a new entityId and one agentEntities entry per
// agent that lists it. Throws qv::Error for an entity without entityName,
// type or entityType.
Json merge_configured_entities(const std::vector<PreparedAgent>& agents);

// Sends the merged entities in one request (also when there are none).
void send_configured_entities(const HubSession& hub, const std::string& pipeline_id,
                              const std::vector<PreparedAgent>& agents);

// Reads the pipeline's configuration and logs its agents; throws
// BootstrapError when fewer than two are registered.
void verify_registered_agents(const HubSession& hub, const std::string& pipeline_id);

}  // namespace qv
