/*
 * Builds the comment block that heads an exported document, recording which hub and pipeline it
 * came from and when. build_export_header gathers an ExportHeaderFacts through
 * fetch_vantor_version, fetch_pipeline_name and utc_timestamp, then export_header_text formats it.
 * Both hub reads catch their errors and fall back to "unknown" or the pipeline id, so a header is
 * produced even when the hub fails.
 */
#include "package/export_header.h"

#include <ctime>

#include "core/secrets.h"
#include "core/text.h"
#include "hub/functions_api.h"
#include "hub/pipelines_api.h"
#include "log/log.h"
#include "package/field_reading.h"
#include "yaml/yaml.h"

namespace qv::package {

std::string export_header_text(const ExportHeaderFacts& f) {
  // The rule is "# " followed by 63 dashes, 65 characters in all.
  const std::string rule = "# " + std::string(63, '-');
  // Values read from the hub or given by the caller pass through yaml_comment_text; exported_at is
  // written as it is, since utc_timestamp produces it.
  auto value = [](const std::string& v) { return yaml_comment_text(v); };
  std::string out;
  out += rule + "\n";
  out += "# Quorvia Automator - Pipeline Configuration Export\n";
  out += rule + "\n";
  out += "# Vantor URL     : " + value(f.vantor_url) + "\n";
  out += "# Vantor version : " + value(f.vantor_version) + "\n";
  out += "# Pipeline ID     : " + value(f.pipeline_id) + "\n";
  out += "# Pipeline name   : " + value(f.pipeline_name) + "\n";
  out += "# Exported at     : " + f.exported_at + " (UTC)\n";
  out += rule + "\n\n";
  return out;
}

std::string utc_timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  // gmtime_r fills tm with UTC fields; the 32-byte buffer holds the 20 characters of a stamp such
  // as 2024-05-01T09:30:00Z plus its terminator.
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string fetch_vantor_version(const HubSession& hub) {
  try {
    const Json answer = get_vantor_version(hub);
    if (answer.is_string()) return trim(answer.get<std::string>());
    if (answer.is_object()) {
      // truthy passes over a version that is null, empty or zero, so {"version": "", "appVersion":
      // "7.2"} gives "7.2".
      if (truthy(member(answer, "version"))) return text_of(answer["version"]);
      if (truthy(member(answer, "appVersion"))) return text_of(answer["appVersion"]);
    }
    // Any other answer, such as a number or a map with neither key, gives its text_of form; a map
    // becomes compact JSON.
    return text_of(answer);
  } catch (const std::exception& e) {
    log_debug(std::string("build_export_header: could not fetch Vantor version: ") + e.what());
    return "unknown";
  }
}

std::string fetch_pipeline_name(const HubSession& hub, const std::string& pipeline_id, const std::string& context) {
  try {
    const Json answer = get_pipeline(hub, pipeline_id);
    if (truthy(member(answer, "name"))) return text_of(answer["name"]);
  } catch (const std::exception& e) {
    log_debug(context + e.what());
  }
  // Reached both when the name is missing or falsy and after a logged failure.
  return pipeline_id;
}

std::string build_export_header(const HubSession& hub, const std::string& pipeline_id,
                                const std::optional<std::string>& vantor_url) {
  ExportHeaderFacts facts;
  // An explicit URL wins over the session client's base URL; with neither, an empty string is
  // used, and strip_url_userinfo is applied in every case.
  facts.vantor_url = strip_url_userinfo(vantor_url ? *vantor_url : hub.client ? hub.client->base_url() : std::string());
  facts.vantor_version = fetch_vantor_version(hub);
  facts.pipeline_id = pipeline_id;
  facts.pipeline_name = fetch_pipeline_name(hub, pipeline_id, "build_export_header: could not fetch pipeline name: ");
  facts.exported_at = utc_timestamp();
  return export_header_text(facts);
}

}  // namespace qv::package
