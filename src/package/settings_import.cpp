#include "package/settings_import.h"

#include <functional>

#include "hub/oidc_api.h"
#include "hub/settings_api.h"
#include "hub/smtp_api.h"
#include "log/log.h"
#include "package/masked_secrets.h"
#include "package/restore_result.h"

namespace qv::package {
namespace {

using SectionWrite = std::function<void(const Json& value)>;

struct SectionTarget {
  const char* key;
  SectionWrite write;
};

// Each section in order: skipped, restored, or failed with the warning
// "Failed to restore {what} {key}: {error}".
Json restore_sections(const Json& document, const std::vector<SectionTarget>& targets, const std::string& what) {
  Json results = Json::object();
  for (const auto& t : targets) {
    if (auto reason = section_skip_reason(document, t.key)) {
      results[t.key] = skipped_result(*reason);
      continue;
    }
    try {
      t.write(without_masked_values(unwrap_section_value(document[t.key])));
      results[t.key] = restored_result();
    } catch (const std::exception& e) {
      log_warning("Failed to restore " + what + " " + t.key + ": " + e.what());
      results[t.key] = failed_result(e.what());
    }
  }
  return results;
}

SectionTarget global_section(const HubSession& hub, const char* key, GlobalConfigSection section) {
  return {key, [&hub, section](const Json& v) { put_global_config_section(hub, section, v); }};
}

}  // namespace

Json import_global_configs(const HubSession& hub, const Json& configs) {
  return restore_sections(configs,
                          {global_section(hub, "grafana", GlobalConfigSection::Grafana),
                           global_section(hub, "logging", GlobalConfigSection::Logging),
                           global_section(hub, "logging_level", GlobalConfigSection::LoggingLevel),
                           global_section(hub, "telemetry", GlobalConfigSection::LoggingTelemetry),
                           global_section(hub, "release_channel", GlobalConfigSection::ReleaseChannel),
                           global_section(hub, "session", GlobalConfigSection::Session)},
                          "global config");
}

Json import_webhooks_config(const HubSession& hub, const Json& webhooks_data) {
  return restore_sections(webhooks_data,
                          {global_section(hub, "webhooks", GlobalConfigSection::Webhooks),
                           global_section(hub, "retention", GlobalConfigSection::WebhooksRetention),
                           global_section(hub, "event_types", GlobalConfigSection::WebhooksEventTypes),
                           global_section(hub, "delivery_logs", GlobalConfigSection::WebhooksDeliveryLogs),
                           global_section(hub, "dead_letters", GlobalConfigSection::WebhooksDeadLetters)},
                          "webhooks config");
}

Json import_thresholds(const HubSession& hub, const Json& thresholds_data) {
  return restore_sections(thresholds_data,
                          {global_section(hub, "thresholds", GlobalConfigSection::Thresholds),
                           global_section(hub, "pattern_status", GlobalConfigSection::ThresholdsPatternStatus),
                           global_section(hub, "simulate", GlobalConfigSection::ThresholdsSimulate)},
                          "thresholds config");
}

Json import_oidc_config(const HubSession& hub, const Json& oidc_data) {
  return restore_sections(
      oidc_data,
      {{"oidc_configuration", [&hub](const Json& v) { put_oidc_configuration(hub, v); }},
       {"oidc_auth_url", [&hub](const Json& v) { put_oidc_auth_url(hub, v); }}},
      "OIDC config");
}

Json import_smtp_settings(const HubSession& hub, const Json& smtp_data) {
  if (auto reason = section_skip_reason(smtp_data, "smtp")) return skipped_result(*reason);
  try {
    put_smtp_settings(hub, without_masked_values(unwrap_section_value(smtp_data["smtp"])));
    return restored_result();
  } catch (const std::exception& e) {
    log_warning(std::string("Failed to restore SMTP settings: ") + e.what());
    return failed_result(e.what());
  }
}

Json import_global_notifications(const HubSession& hub, const Json& notification_cfg) {
  if (!notification_cfg.is_object()) return skipped_result("invalid notification config");
  const Json& settings =
      notification_cfg.contains("globalNotifications") ? notification_cfg["globalNotifications"] : notification_cfg;
  if (!settings.is_object() || settings.empty()) return skipped_result("no globalNotifications in backup");
  try {
    put_smtp_settings(hub, without_masked_values(settings));
    return restored_result();
  } catch (const std::exception& e) {
    log_warning(std::string("Failed to restore global notification settings: ") + e.what());
    return failed_result(e.what());
  }
}

}  // namespace qv::package
