/*
 * Assembles the pipeline-agents answer from a config and the run snapshot answer, and picks the
 * extension sent with an uploaded certificate.
 */
#include "app/api_answers.h"

#include "app/agent_listing.h"
#include "core/errors.h"
#include "core/text.h"

namespace qv {

Json pipeline_agents_answer(const Json& config) {
  if (!config.is_object()) throw Error("Unexpected response from Vantor");
  Json agents = config.contains("agents") && config["agents"].is_array() ? config["agents"] : Json::array();
  const Json* source = nullptr;
  const Json* target = nullptr;
  for (const auto& a : agents) {
    if (!a.is_object()) continue;
    auto type = a.find("agentType");
    if (type == a.end() || !type->is_string()) continue;
    // The agentType comparison is exact and case-sensitive; only the first SOURCE and first TARGET
    // are kept.
    if (!source && type->get<std::string>() == "SOURCE") source = &a;
    if (!target && type->get<std::string>() == "TARGET") target = &a;
  }
  // Null and missing both give null, and non-string values become their JSON text.
  auto field = [](const Json* agent, const char* key) -> Json {
    if (!agent) return nullptr;
    auto it = agent->find(key);
    if (it == agent->end() || it->is_null()) return nullptr;
    return it->is_string() ? *it : Json(to_json_text(*it));
  };
  return Json{{"sourceAgentType", field(source, "agentType")},
              {"sourceAgentTag", field(source, "agentTag")},
              {"targetAgentType", field(target, "agentType")},
              {"targetAgentTag", field(target, "agentTag")},
              {"agents", agent_list(config)},
              {"certificateTypes", certificate_types()}};
}

// Examples: "dir/Server.PEM" gives "pem", "a.tar.gz" gives "gz", and "cert", "a.", ".pem" and
// "..pem" all give "crt". Only '/' separates directories.
std::string certificate_extension(const std::string& filename) {
  std::string base = filename;
  if (auto slash = base.rfind('/'); slash != std::string::npos) base = base.substr(slash + 1);
  auto dot = base.rfind('.');
  // A name made of leading dots only before the last dot (".pem") has no extension.
  if (dot == std::string::npos || base.find_first_not_of('.') == std::string::npos ||
      dot < base.find_first_not_of('.'))
    return "crt";
  std::string ext = to_lower(base.substr(dot + 1));
  return ext.empty() ? "crt" : ext;
}

Json run_snapshot_answer(const std::optional<RunView>& view) {
  if (!view) return Json{{"run", nullptr}};
  return run_view_json(*view);
}

}  // namespace qv
