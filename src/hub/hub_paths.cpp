/*
 * Builds hub paths and query strings. Identifiers go through url_encode_segment, and query keys
 * and values go through url_encode_query, joined in the order given.
 */
#include "hub/hub_paths.h"

#include "core/text.h"

namespace qv::hub_paths {

std::string pipeline(const std::string& pipeline_id) { return "/pipelines/" + url_encode_segment(pipeline_id); }

std::string agent(const std::string& pipeline_id, const std::string& agent_id) {
  return pipeline(pipeline_id) + "/agents/" + url_encode_segment(agent_id);
}

std::string query(const KeyValues& params) {
  std::string out;
  for (const auto& [key, value] : params)
    out += (out.empty() ? "?" : "&") + url_encode_query(key) + "=" + url_encode_query(value);
  return out;
}

KeyValues repeated(const std::string& key, const std::vector<std::string>& values) {
  KeyValues out;
  for (const auto& v : values) out.emplace_back(key, v);
  return out;
}

std::string flag(bool value) { return value ? "true" : "false"; }

}  // namespace qv::hub_paths
