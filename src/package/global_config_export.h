// The hub-wide settings read into small documents, one per domain (global
// settings, SMTP, webhooks, thresholds, the scheduler's jobs and settings,
// users, OIDC): section key -> the hub's answer, a map as it is, anything
// else under `value`, a failed request as {"error": text}. Secrets (the SMTP
// password, user password hashes, OIDC client secrets) leave the hub only
// when asked for. Thread-safe (stateless).
#pragma once
#include <optional>
#include <string>

#include "core/json.h"
#include "hub/hub_session.h"

namespace qv::package {

// How an answer is stored in a domain document.
Json section_value(const Json& answer);

Json export_global_configs(const HubSession& hub);
Json export_smtp_settings(const HubSession& hub, bool include_secrets = false);
Json export_webhooks_config(const HubSession& hub);
Json export_thresholds(const HubSession& hub);
// Read with the scheduler token when one is given, else the hub token.
Json export_schedules(const HubSession& hub, const std::optional<std::string>& scheduler_token = std::nullopt);
// Without secrets the users carry no password hashes.
Json export_users(const HubSession& hub, bool include_secrets = false);
// Without secrets every secret member of the configuration is masked.
Json export_oidc_config(const HubSession& hub, bool include_secrets = false);

// A document as YAML text (the writer of the tables-list exports).
std::string dump_to_yaml(const Json& document);

}  // namespace qv::package
