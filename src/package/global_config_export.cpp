/*
 * Reads hub-wide settings into small JSON documents for export, one domain at a time. Each section
 * goes through read_section, which makes one hub request, shapes the answer with a storing
 * function, and turns any exception into a logged warning and an {"error": text} entry, so one
 * failed section never stops the others. Plain global-config sections are listed as key and
 * section pairs and fetched by sections_document. SMTP, scheduler, users and OIDC have their own
 * readers, where include_secrets picks between the raw answer and one passed through
 * mask_credentials or drop_credentials. Scheduler reads use a copy of the session whose token may
 * be replaced.
 */
#include "package/global_config_export.h"

#include <functional>

#include "hub/oidc_api.h"
#include "hub/scheduler_api.h"
#include "hub/settings_api.h"
#include "hub/smtp_api.h"
#include "hub/users_api.h"
#include "log/log.h"
#include "package/credentials.h"
#include "package/field_reading.h"
#include "yaml/yaml.h"

namespace qv::package {
namespace {

using Reader = std::function<Json()>;

// One section: the answer as stored, or {"error"} with the warning.
Json read_section(const Reader& read, const std::function<std::string(const std::string&)>& warning,
                  const std::function<Json(const Json&)>& store = section_value) {
  // The store function runs inside the try, so an exception while shaping the answer is reported
  // the same way as a failed request.
  try {
    return store(read());
  } catch (const std::exception& e) {
    log_warning(warning(e.what()));
    // The entry keeps the exception text, so a failed section still shows up in the exported
    // document instead of being left out.
    return Json{{"error", e.what()}};
  }
}

// Pairs the key used in the output document with the hub section it is read from.
struct NamedSection {
  const char* key;
  GlobalConfigSection section;
};

// Each section is read separately, in list order, and lands under its own key. The warning names
// the domain and the key, e.g. "Failed to fetch global config grafana: ...".
Json sections_document(const HubSession& hub, const std::vector<NamedSection>& sections, const char* what) {
  Json document = Json::object();
  for (const auto& s : sections)
    document[s.key] = read_section([&] { return get_global_config_section(hub, s.section); },
                                   [&](const std::string& e) { return std::string("Failed to fetch ") + what + " " +
                                                                      s.key + ": " + e; });
  return document;
}

// Scheduler answers: a map's items list, a map, a list, else under value.
Json scheduler_value(const Json& answer) {
  // Examples: {"items":[a,b]} gives [a,b]; {"items":5} gives the whole map; [1] stays [1]; "x"
  // becomes {"value":"x"}.
  if (answer.is_object()) return answer.contains("items") && answer["items"].is_array() ? answer["items"] : answer;
  if (answer.is_array()) return answer;
  return Json{{"value", answer}};
}

}  // namespace

// Only a map is stored as it is. Lists, scalars and null are wrapped, e.g. true becomes
// {"value":true}.
Json section_value(const Json& answer) { return answer.is_object() ? answer : Json{{"value", answer}}; }

Json export_global_configs(const HubSession& hub) {
  return sections_document(hub,
                           {{"grafana", GlobalConfigSection::Grafana},
                            {"logging", GlobalConfigSection::Logging},
                            {"logging_level", GlobalConfigSection::LoggingLevel},
                            {"telemetry", GlobalConfigSection::LoggingTelemetry},
                            {"release_channel", GlobalConfigSection::ReleaseChannel},
                            {"session", GlobalConfigSection::Session}},
                           "global config");
}

// include_secrets is sent with the request and also decides whether the stored map goes through
// mask_credentials.
Json export_smtp_settings(const HubSession& hub, bool include_secrets) {
  Json document = Json::object();
  document["smtp"] = read_section(
      [&] { return get_smtp_settings(hub, include_secrets); },
      [](const std::string& e) { return "Failed to fetch SMTP settings: " + e; },
      [&](const Json& answer) { return include_secrets ? section_value(answer) : mask_credentials(section_value(answer)); });
  return document;
}

Json export_webhooks_config(const HubSession& hub) {
  return sections_document(hub,
                           {{"webhooks", GlobalConfigSection::Webhooks},
                            {"retention", GlobalConfigSection::WebhooksRetention},
                            {"event_types", GlobalConfigSection::WebhooksEventTypes},
                            {"delivery_logs", GlobalConfigSection::WebhooksDeliveryLogs},
                            {"dead_letters", GlobalConfigSection::WebhooksDeadLetters}},
                           "webhooks config");
}

Json export_thresholds(const HubSession& hub) {
  return sections_document(hub,
                           {{"thresholds", GlobalConfigSection::Thresholds},
                            {"pattern_status", GlobalConfigSection::ThresholdsPatternStatus},
                            {"simulate", GlobalConfigSection::ThresholdsSimulate}},
                           "thresholds config");
}

Json export_schedules(const HubSession& hub, const std::optional<std::string>& scheduler_token) {
  // The caller's session is copied, so a scheduler token never changes it. An empty token string
  // counts as no token.
  HubSession scheduler = hub;
  if (scheduler_token && !scheduler_token->empty()) scheduler.token = *scheduler_token;
  Json document = Json::object();
  document["jobs"] = read_section([&] { return get_scheduler_jobs(scheduler); },
                                  [](const std::string& e) { return "Failed to fetch scheduler jobs: " + e; },
                                  scheduler_value);
  document["settings"] = read_section([&] { return get_scheduler_settings(scheduler); },
                                      [](const std::string& e) { return "Failed to fetch scheduler settings: " + e; },
                                      scheduler_value);
  return document;
}

Json export_users(const HubSession& hub, bool include_secrets) {
  Json document = Json::object();
  document["users"] = read_section(
      [&] { return list_users(hub, include_secrets); }, [](const std::string& e) { return "Failed to fetch users: " + e; },
      [&](const Json& answer) {
        // A list of users is stored as a list without wrapping. Any other answer has credentials
        // dropped first and is then wrapped by section_value.
        if (!answer.is_array()) return section_value(include_secrets ? answer : drop_credentials(answer));
        return include_secrets ? answer : drop_credentials(answer);
      });
  return document;
}

Json export_oidc_config(const HubSession& hub, bool include_secrets) {
  Json document = Json::object();
  document["oidc_configuration"] =
      read_section([&] { return get_oidc_configuration(hub); },
                   [](const std::string& e) { return "Failed to fetch OIDC configuration: " + e; },
                   [&](const Json& answer) {
                     return include_secrets ? section_value(answer) : mask_credentials(section_value(answer));
                   });
  // The auth URL uses the default store, so a plain string answer ends up as {"value": url}.
  document["oidc_auth_url"] = read_section([&] { return get_oidc_auth_url(hub); },
                                           [](const std::string& e) { return "Failed to fetch OIDC auth URL: " + e; });
  return document;
}

// Plain delegation to yaml_dump. Error entries are written like any other member.
std::string dump_to_yaml(const Json& document) { return yaml_dump(document); }

}  // namespace qv::package
