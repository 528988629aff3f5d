// Hub version and user-defined mapping functions (compile and read back).
#include <regex>

#include "core/text.h"
#include "sandbox/function_compiler.h"
#include "sandbox/router.h"
#include "sandbox/state.h"

namespace qv::sandbox {
namespace {

// Reads the "version" setting and falls back to a fixed default version text when the setting is
// absent, so callers always get a non-empty string to parse or return.
std::string hub_version(const SandboxState& s) {
  return s.settings.value("version", std::string("2.3.0.0 - build 7a328c2"));
}

// True when the hub wants onChange with the isSnapshot parameter: version
// 2.3 or later, or a version it cannot read.
bool wants_is_snapshot(const std::string& version) {
  static const std::regex form(R"(^\s*v?(\d+)\.(\d+)\.(\d+)(?:$|[.\s+\-].*))");
  std::smatch m;
  std::string v = trim(version);
  // Removes one pair of surrounding double quotes, so a version stored as quoted JSON text still
  // parses.
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  if (!std::regex_match(v, m, form)) return true;
  int major = std::stoi(m[1]), minor = std::stoi(m[2]);
  // Only major and minor count. For example, 3.0 and 2.3 give true, while 2.2 gives false.
  return major > 2 || (major == 2 && minor >= 3);
}

// Form of the answer through the "versionForm" switch: "text" (default),
// "json" (a JSON string), "map" ({"version"}) or "appVersion" ({"appVersion"}).
HubResponse version(SandboxState& s, HubRequest&) {
  std::string v = hub_version(s);
  std::string form = s.settings.value("versionForm", std::string("text"));
  // The "json" form sends the bare version as a JSON string, not an object.
  if (form == "json") return HubResponse::json(v);
  if (form == "map") return HubResponse::json({{"version", v}});
  if (form == "appVersion") return HubResponse::json({{"appVersion", v}});
  return HubResponse::text(v);
}

HubResponse compile_function(SandboxState& s, HubRequest& req) {
  // The pipeline is looked up before the body is checked, so a bad pipeline id is reported ahead
  // of any body problem.
  Json& p = s.pipeline(req.param("pipeline_id"));
  if (!req.json.is_object()) throw HubError(400, "Expected {code, type, udfName}");
  std::string name = trim(req.json.value("udfName", std::string()));
  std::string type = req.json.value("type", std::string());
  std::string encoded = req.json.value("code", std::string());
  if (name.empty()) throw HubError(400, "The function has no udfName");
  if (type != "Java" && type != "Kotlin")
    throw HubError(400, "Unsupported function type '" + type + "' (Java or Kotlin)");
  // Drops all whitespace first, so line-wrapped Base64 is accepted.
  std::string clean;
  for (char c : encoded)
    if (!std::isspace(static_cast<unsigned char>(c))) clean += c;
  // Requires whole 4-character groups with correct trailing padding. For example, "YWJj" passes,
  // while "YWI" (3 characters, no "=") fails.
  static const std::regex base64(R"(^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$)");
  // The regex alone would accept an empty string, so emptiness is rejected separately.
  if (clean.empty() || !std::regex_match(clean, base64))
    throw HubError(400, "The code of " + name + " is not valid Base64");
  std::string source = base64_decode(clean);
  // The isSnapshot choice follows the current hub version. Any reported problem becomes a 400 and
  // nothing is stored.
  if (auto problem = compile_problem(source, type, wants_is_snapshot(hub_version(s))))
    throw HubError(400, "Compilation of " + name + " failed: " + *problem);
  // Functions are keyed by udfName, so compiling the same name again replaces the earlier entry.
  // The decoded source is stored, not the Base64 text.
  if (!p.contains("mappingFunctions")) p["mappingFunctions"] = Json::object();
  p["mappingFunctions"][name] = {{"udfName", name}, {"type", type}, {"code", source}};
  return HubResponse::json({{"udfName", name}, {"type", type}, {"compiled", true}});
}

HubResponse get_function(SandboxState& s, HubRequest& req) {
  Json& p = s.pipeline(req.param("pipeline_id"));
  const std::string& name = req.param("udf_name");
  if (!p.contains("mappingFunctions") || !p["mappingFunctions"].contains(name))
    throw HubError(404, "Mapping function " + name + " not found");
  // Returns the stored entry {udfName, type, code} with the decoded source.
  return HubResponse::json(p["mappingFunctions"][name]);
}

}  // namespace

void add_function_routes(Router& r) {
  r.add("GET", "/version", version);
  r.add("POST", "/pipelines/{pipeline_id}/config/entities/mapping-functions/compile-mapping-function",
        compile_function);
  r.add("GET", "/pipelines/{pipeline_id}/config/entities/mapping-functions/{udf_name}", get_function);
}

}  // namespace qv::sandbox
