// Hub calls on hub-wide settings: the whole global configuration, its keys,
// each section read and written, the logging level and the release channel.
// Sections are written with the "unwrapped" value: a map whose only key is
// "value" is sent as that value. Answers as the hub sent them; failures
// propagate as VantorRequestError. Thread-safe (stateless).
#pragma once
#include <string>
#include <vector>

#include "core/json.h"
#include "hub/hub_session.h"

namespace qv {

enum class GlobalConfigSection {
  Grafana,                 // /global-config/grafana
  Logging,                 // /global-config/logging
  LoggingLevel,            // /global-config/logging/level
  LoggingTelemetry,        // /global-config/logging/telemetry
  ReleaseChannel,          // /global-config/release-channel
  Session,                 // /global-config/session
  Webhooks,                // /global-config/webhooks
  WebhooksRetention,       // /global-config/webhooks/retention
  WebhooksEventTypes,      // /global-config/webhooks/event-types
  WebhooksDeliveryLogs,    // /global-config/webhooks/delivery-logs
  WebhooksDeadLetters,     // /global-config/webhooks/dead-letters
  Thresholds,              // /global-config/thresholds
  ThresholdsPatternStatus, // /global-config/thresholds/pattern-status
  ThresholdsSimulate,      // /global-config/thresholds/simulate
};

// Every section, in the order above.
const std::vector<GlobalConfigSection>& all_global_config_sections();
// The section's path below /global-config/, e.g. "logging/level".
std::string global_config_section_path(GlobalConfigSection section);
// A map whose only key is "value" becomes that value; anything else is kept.
Json unwrap_section_value(const Json& value);

// GET /global-config
Json get_global_config(const HubSession& hub);
// GET /global-config/keys
Json get_global_config_keys(const HubSession& hub);
// GET /global-config/{section}
Json get_global_config_section(const HubSession& hub, GlobalConfigSection section);
// PUT /global-config/{section} with the unwrapped value as the JSON body
Json put_global_config_section(const HubSession& hub, GlobalConfigSection section, const Json& value);
// PUT /global-config/logging/level/{level}, no body
Json set_log_level(const HubSession& hub, const std::string& level);
// GET /global-config/release-channel
Json get_release_channel(const HubSession& hub);

}  // namespace qv
