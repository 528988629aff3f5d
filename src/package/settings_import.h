// Restores of the hub-wide settings documents written by the settings
// exports: global settings, SMTP, webhooks, thresholds and OIDC, section by
// section with PUT. Each returns restore results (restore_result.h); one
// failing section never stops the others. Masks ("*******", "<hidden>") are
// never written into the hub: masked members are left out, so that the hub
// keeps what it has. Thread-safe (stateless).
#pragma once
#include "core/json.h"
#include "hub/hub_session.h"

namespace qv::package {

// grafana, logging, logging_level, telemetry, release_channel, session.
Json import_global_configs(const HubSession& hub, const Json& configs);
// {"smtp": ...}: one restore result.
Json import_smtp_settings(const HubSession& hub, const Json& smtp_data);
// SMTP settings of a pipeline package, bare or under globalNotifications.
Json import_global_notifications(const HubSession& hub, const Json& notification_cfg);
// webhooks, retention, event_types, delivery_logs, dead_letters.
Json import_webhooks_config(const HubSession& hub, const Json& webhooks_data);
// thresholds, pattern_status, simulate.
Json import_thresholds(const HubSession& hub, const Json& thresholds_data);
// oidc_configuration, oidc_auth_url.
Json import_oidc_config(const HubSession& hub, const Json& oidc_data);

}  // namespace qv::package
