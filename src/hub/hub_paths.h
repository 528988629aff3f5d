// Path pieces shared by the typed hub calls of src/hub/: identifiers as
// percent-encoded segments, and query strings written into a path by the
// callers that send them that way. Stateless; thread-safe.
#pragma once
#include <string>
#include <vector>

#include "hub/vantor_client.h"

namespace qv::hub_paths {

// "/pipelines/{pipeline_id}", the id percent-encoded.
std::string pipeline(const std::string& pipeline_id);
// "/pipelines/{pipeline_id}/agents/{agent_id}", both percent-encoded.
std::string agent(const std::string& pipeline_id, const std::string& agent_id);
// "?k=v&k2=v2" with keys and values percent-encoded; "" for no parameters.
std::string query(const KeyValues& params);
// One (key, value) pair per value, in order: a repeated query key.
KeyValues repeated(const std::string& key, const std::vector<std::string>& values);
// "true" / "false".
std::string flag(bool value);

}  // namespace qv::hub_paths
