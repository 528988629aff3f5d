/*
 * Finds mask texts in an imported agents configuration and removes them from settings.
 * collect_masked walks a value recursively, building dotted paths for map keys and [i] suffixes
 * for list items. masked_agent_fields prefixes each path with the agent's type and tag.
 * has_masked_password looks only at password members that hold the export marker, while
 * without_masked_values drops every member or list item equal to either mask.
 */
#include "package/masked_secrets.h"

#include "package/credentials.h"
#include "package/field_reading.h"

namespace qv::package {
namespace {

// Example: {"hostCredentials":{"password":"*******"}} gives "hostCredentials.password", and a mask
// at index 1 of "urls" gives "urls[1]". The empty-path branch keeps a top-level key free of a
// leading dot.
void collect_masked(const Json& value, const std::string& path, std::vector<std::string>& out) {
  if (value.is_object()) {
    for (const auto& [k, v] : value.items()) collect_masked(v, path.empty() ? k : path + "." + k, out);
  } else if (value.is_array()) {
    for (size_t i = 0; i < value.size(); ++i) collect_masked(value[i], path + "[" + std::to_string(i) + "]", out);
  } else if (is_mask(value)) {
    out.push_back(path);
  }
}

// Only the export marker counts here; "<hidden>" does not trip this check.
bool password_masked(const Json& map) {
  return map.is_object() && map.contains("password") && text_of(map["password"]) == kMaskedPassword;
}

}  // namespace

bool is_mask(const Json& value) {
  return value.is_string() && (value.get<std::string>() == kMaskedPassword || value.get<std::string>() == "<hidden>");
}

bool has_masked_password(const Json& value) {
  if (value.is_object()) {
    if (password_masked(value)) return true;
    for (const char* key : {"hostCredentials", "customHostCredentials"})
      if (value.contains(key) && password_masked(value[key])) return true;
    for (const auto& [k, v] : value.items())
      if (has_masked_password(v)) return true;
  } else if (value.is_array()) {
    for (const auto& v : value)
      if (has_masked_password(v)) return true;
  }
  return false;
}

std::vector<std::string> masked_agent_fields(const Json& agents_config) {
  std::vector<std::string> found;
  if (!agents_config.is_object() || !agents_config.contains("agents") || !agents_config["agents"].is_array())
    return found;
  for (const auto& agent : agents_config["agents"]) {
    if (!agent.is_object()) continue;
    std::vector<std::string> fields;
    // Each top-level member name of the agent starts its own path, so a mask directly under the
    // agent is named by its key alone.
    for (const auto& [k, v] : agent.items()) collect_masked(v, k, fields);
    std::string who = text_member(agent, "agentType") + "/" + text_member(agent, "agentTag");
    for (const auto& f : fields) found.push_back(who + ": " + f);
  }
  return found;
}

Json without_masked_values(const Json& value) {
  if (value.is_object()) {
    Json out = Json::object();
    for (const auto& [k, v] : value.items())
      if (!is_mask(v)) out[k] = without_masked_values(v);
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& v : value)
      if (!is_mask(v)) out.push_back(without_masked_values(v));
    return out;
  }
  return value;
}

}  // namespace qv::package
