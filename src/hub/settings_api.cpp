/*
 * Maps each global configuration section to its path below /global-config/ and sends the hub
 * requests through fetch_vantor: the whole configuration, its keys, one section read or written,
 * the log level and the release channel. Every section path comes from the switch in
 * global_config_section_path, so adding an enum value means adding a case there and an entry in
 * all_global_config_sections.
 */
#include "hub/settings_api.h"

#include "core/text.h"

namespace qv {

const std::vector<GlobalConfigSection>& all_global_config_sections() {
  using S = GlobalConfigSection;
  // A function-local static, built once on the first call with thread-safe initialisation, and
  // returned by reference so callers never copy it.
  static const std::vector<GlobalConfigSection> all = {
      S::Grafana,   S::Logging,           S::LoggingLevel,         S::LoggingTelemetry,    S::ReleaseChannel,
      S::Session,   S::Webhooks,          S::WebhooksRetention,    S::WebhooksEventTypes,  S::WebhooksDeliveryLogs,
      S::WebhooksDeadLetters, S::Thresholds, S::ThresholdsPatternStatus, S::ThresholdsSimulate};
  return all;
}

std::string global_config_section_path(GlobalConfigSection section) {
  // The switch has no default, so a compiler can warn when an enum value lacks a case. The throw
  // after it is reached only by a value outside the enum, such as one cast from an int.
  switch (section) {
    case GlobalConfigSection::Grafana: return "grafana";
    case GlobalConfigSection::Logging: return "logging";
    case GlobalConfigSection::LoggingLevel: return "logging/level";
    case GlobalConfigSection::LoggingTelemetry: return "logging/telemetry";
    case GlobalConfigSection::ReleaseChannel: return "release-channel";
    case GlobalConfigSection::Session: return "session";
    case GlobalConfigSection::Webhooks: return "webhooks";
    case GlobalConfigSection::WebhooksRetention: return "webhooks/retention";
    case GlobalConfigSection::WebhooksEventTypes: return "webhooks/event-types";
    case GlobalConfigSection::WebhooksDeliveryLogs: return "webhooks/delivery-logs";
    case GlobalConfigSection::WebhooksDeadLetters: return "webhooks/dead-letters";
    case GlobalConfigSection::Thresholds: return "thresholds";
    case GlobalConfigSection::ThresholdsPatternStatus: return "thresholds/pattern-status";
    case GlobalConfigSection::ThresholdsSimulate: return "thresholds/simulate";
  }
  throw Error("Unknown global configuration section");
}

Json unwrap_section_value(const Json& value) {
  // For example {"value": "INFO"} becomes "INFO", while {"value": 1, "x": 2}, a bare string or an
  // array are returned unchanged.
  if (value.is_object() && value.size() == 1 && value.contains("value")) return value["value"];
  return value;
}

Json get_global_config(const HubSession& hub) { return fetch_vantor(hub, "/global-config"); }

Json get_global_config_keys(const HubSession& hub) { return fetch_vantor(hub, "/global-config/keys"); }

Json get_global_config_section(const HubSession& hub, GlobalConfigSection section) {
  return fetch_vantor(hub, "/global-config/" + global_config_section_path(section));
}

Json put_global_config_section(const HubSession& hub, GlobalConfigSection section, const Json& value) {
  RequestOptions options;
  // Unwrapping here means a value wrapped in {"value": ...} and the same value given bare produce
  // the same PUT body.
  options.body = unwrap_section_value(value);
  return fetch_vantor(hub, "/global-config/" + global_config_section_path(section), "PUT", options);
}

Json set_log_level(const HubSession& hub, const std::string& level) {
  // The level is percent-encoded as a single path segment, so characters such as "/" in it cannot
  // add path levels.
  return fetch_vantor(hub, "/global-config/logging/level/" + url_encode_segment(level), "PUT");
}

Json get_release_channel(const HubSession& hub) {
  return get_global_config_section(hub, GlobalConfigSection::ReleaseChannel);
}

}  // namespace qv
