// agents-config.yaml of the export packages: the connection settings of the
// agents of one or more pipelines, each distinct agent once, and per
// pipeline the references to its agents. Passwords (and every other
// credential of the host settings) are masked unless secrets are asked for. Not thread-safe for one collection.
#pragma once
#include <string>
#include <vector>

#include "core/json.h"
#include "hub/hub_session.h"
#include "package/credentials.h"

namespace qv::package {

class AgentsCollection {
 public:
  explicit AgentsCollection(bool include_secrets) : include_secrets_(include_secrets) {}

  // Adds a pipeline record {pipelineId, pipelineName, agents?}; its agents
  // come from the pipeline's configuration. Agents without type, tag or host
  // credentials are left out.
  void add_pipeline(const std::string& pipeline_id, const std::string& pipeline_name, const Json& agents);
  // Reads the agents of a pipeline (configuration with secrets) and adds the
  // pipeline; a failure logs an error and adds the pipeline without agents.
  void add_pipeline_from_hub(const HubSession& hub, const std::string& pipeline_id,
                             const std::string& pipeline_name);

  bool has_agents() const { return !agents_.empty(); }
  // The YAML text: {agents, pipelines}, masked password lines commented.
  std::string yaml() const;

 private:
  bool include_secrets_;
  Json agents_ = Json::array();
  Json pipelines_ = Json::array();
  size_t find(const Json& agent) const;  // index in agents_, or npos
};

// Appends "  # original password omitted" to every "password:" line holding
// the masked marker; the text ends with one line break.
std::string comment_masked_passwords(const std::string& yaml_text);

}  // namespace qv::package
