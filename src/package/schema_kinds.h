// The kinds ("SQL" or "NoSQL") of a pipeline's source and target as the
// template export's command line decides them: from the pipeline's agents
// (configuration read without secrets) and the agent type catalog's export
// reading. Failures give "SQL". Thread-safe (the catalog is cached once).
#pragma once
#include <string>
#include <utility>

#include "hub/hub_session.h"

namespace qv::package {

std::pair<std::string, std::string> infer_pipeline_schema_types_from_agents(const HubSession& hub,
                                                                            const std::string& pipeline_id);

}  // namespace qv::package
