// The product SDK as a source of service tokens (for the scheduler, and for
// the unattended bootstrapper's hub login) and of the hub's address in a
// product deployment. The SDK is a shared library loaded at run time
// (hub/quorvia_sdk_abi.h is its contract, docs/sdk.md the guide). With the
// SDK switched off, or its library missing, nothing fails: initialisation
// logs and returns, and there is no token; callers fall back to the hub token.
//
// A process keeps one QuorviaSdkClient, which holds at most one SDK client:
// created by the first successful initialisation and kept until exit, so the
// host, port and module tag of that first creation stay in force.
// Thread-safe: one lock is held around every SDK call.
#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/errors.h"
#include "hub/quorvia_sdk_abi.h"

namespace qv {

class SdkLibrary;

// The hub's address inside a container deployment: its service name and port.
inline constexpr const char* kContainerVantorUrl = "http://vantor:1717";
inline constexpr int kDefaultVantorPort = 1717;
inline constexpr const char* kDefaultSecurityConfigPath = "/opt/quorvia/data/security-config.json";
inline constexpr const char* kDefaultSdkModuleTag = "quorvia-bootstrapper";
// Found through the dynamic loader's search path unless a path is given.
inline constexpr const char* kDefaultSdkLibrary = "libquorvia_sdk.so";

// "true", "1", "t", "y" or "yes", without regard to case.
bool sdk_switch_on(std::string_view value);

// Settings of the SDK wrapper, read once at start-up.
struct SdkSettings {
  bool use_sdk = false;                                          // USE_SDK
  std::string security_config_path = kDefaultSecurityConfigPath; // QUORVIA_SECURITY_CONFIG
  std::string module_tag = kDefaultSdkModuleTag;                 // QUORVIA_MODULE_TAG
  std::string library_path = kDefaultSdkLibrary;                 // QUORVIA_SDK_LIBRARY

  static SdkSettings from_environment();
};

// The hub the SDK client is created for; only the URL's host and port are
// used (port 1717 when it names none).
struct SdkHubAddress {
  std::string vantor_url = kContainerVantorUrl;
  bool use_ssl = false;
  bool skip_verify = false;
};

// Host and port of a hub URL ("https://hub:9443/x" -> "hub", 9443); the
// port is kDefaultVantorPort when the URL names none or an unreadable one.
std::pair<std::string, int> sdk_host_and_port(std::string_view url);

// The SDK is switched on but no client exists: "Quorvia SDK is not
// initialized".
struct SdkNotInitializedError : Error {
  using Error::Error;
};
// The SDK is switched on but its library cannot be loaded; the message names
// the library and the loader's reason.
struct SdkMissingError : SdkNotInitializedError {
  using SdkNotInitializedError::SdkNotInitializedError;
};

class QuorviaSdkClient {
 public:
  // With the SDK on, reads the security configuration to check it (the log
  // says whether it was found; its content is never logged).
  explicit QuorviaSdkClient(SdkSettings settings);
  ~QuorviaSdkClient();
  QuorviaSdkClient(const QuorviaSdkClient&) = delete;
  QuorviaSdkClient& operator=(const QuorviaSdkClient&) = delete;

  bool enabled() const { return settings_.use_sdk; }
  const SdkSettings& settings() const { return settings_; }
  bool security_config_loaded() const { return security_config_loaded_; }

  // Creates the client when the SDK is on, its library loads and no client
  // exists yet. A library that cannot be loaded is logged and remembered
  // (missing_library); a client that cannot be created throws
  // Error("Failed to initialize Quorvia SDK: ...").
  void initialize(const SdkHubAddress& hub);

  // The token, or nullopt (SDK off, or no source gave one). Throws
  // SdkMissingError when the library could not be loaded and
  // SdkNotInitializedError when the SDK is on but no client exists.
  std::optional<std::string> get_token();

  // True when a client exists; false with the SDK off; throws as get_token
  // when the SDK is on without a client.
  bool has_client();

  // The hub's URL from the client; nullopt when it gives none. Throws as
  // get_token.
  std::optional<std::string> get_vantor_url();

  // Why the library could not be loaded at the last attempt, if it could not.
  std::optional<std::string> missing_library() const;

 private:
  void require_client_locked() const;
  void connect_if_needed_locked(const char* failure_prefix);
  void report_held_token_locked();

  const SdkSettings settings_;
  bool security_config_loaded_ = false;
  mutable std::mutex mu_;
  std::shared_ptr<SdkLibrary> library_;
  std::optional<std::string> missing_;
  quorvia_sdk_client* client_ = nullptr;  // kept until the process ends
};

}  // namespace qv
