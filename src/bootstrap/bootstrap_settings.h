// Everything the bootstrapper is told by its environment, read once when it
// starts and passed down as a value; nothing reads the environment later,
// and nothing writes it (the entity creation children get theirs from
// `environment` with the hub settings put in). Plain data; thread-safe to
// read.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "hub/quorvia_sdk_client.h"

namespace qv {

// The pauses of the wait for the hub: `attempts` probes, the first pause
// `first_pause_seconds`, each next one `growth` times longer, at most
// `max_pause_seconds`.
struct ReadinessWait {
  int attempts = 30;
  double first_pause_seconds = 2;
  double growth = 1.5;
  double max_pause_seconds = 30;
};

// The retries of an SDK that gives no token at first.
struct SdkRetry {
  int attempts = 30;
  double pause_seconds = 2;
};

inline constexpr const char* kDefaultBootstrapConfigPath = "./config.json";
inline constexpr const char* kDefaultTableListPath = "/opt/config/tables-list.yaml";
inline constexpr const char* kDefaultAuthTokenPath = "/opt/config/auth_token.json";

struct BootstrapSettings {
  std::string file_conf_path = kDefaultBootstrapConfigPath;  // FILE_CONF_PATH
  std::optional<std::string> vantor_url;                     // VANTOR_URL, when set and not empty
  std::string default_password;                              // DEFAULT_PASSWORD
  std::optional<std::string> source_type;                    // SOURCE_TYPE, trimmed, when not empty
  std::optional<std::string> target_type;                    // TARGET_TYPE, trimmed, when not empty
  std::string table_list_yaml = kDefaultTableListPath;       // TABLE_LIST_YAML
  bool ssl_enabled = false;                                  // SSL_ENABLED
  bool ssl_skip_verify = false;                              // SSL_SKIP_VERIFY
  double entity_start_timeout = 1;                           // ENTITY_START_TIMEOUT, seconds
  bool use_sdk = false;                                      // USE_SDK
  std::string auth_token_path = kDefaultAuthTokenPath;       // AUTH_TOKEN_PATH
  ReadinessWait readiness;   // VANTOR_READY_ATTEMPTS, VANTOR_READY_PAUSE, VANTOR_READY_MAX_PAUSE
  SdkRetry sdk_retry;        // SDK_AUTH_ATTEMPTS, SDK_AUTH_PAUSE
  SdkSettings sdk;           // USE_SDK, QUORVIA_SECURITY_CONFIG, QUORVIA_MODULE_TAG, QUORVIA_SDK_LIBRARY

  std::string home;               // HOME, for "~" in paths
  std::string working_folder;     // the current folder at start
  std::string entity_command;     // create_all_entities beside the bootstrapper
  std::vector<std::string> environment;  // "NAME=value" as the process had them at start

  // Reads the process environment. Throws BootstrapError for a number that
  // is not one (naming the variable).
  static BootstrapSettings from_environment();
};

// `path` with a leading "~" (alone or before "/") replaced by `home`.
std::string expand_user(const std::string& path, const std::string& home);

// The configuration folder: the folder of FILE_CONF_PATH, "~" expanded,
// made absolute against the working folder.
std::string configuration_folder(const BootstrapSettings& settings);

// The children's environment: `settings.environment` with VANTOR_URL,
// SSL_ENABLED and SSL_SKIP_VERIFY set to the hub the bootstrapper uses.
std::vector<std::string> child_environment(const BootstrapSettings& settings, const std::string& vantor_url);

}  // namespace qv
