/*
 * Wraps the SDK shared library behind one mutex. The environment is read into SdkSettings, and the
 * constructor checks the security configuration file. initialize loads the library, creates the
 * single client from the hub URL's host and port, tries to connect it and logs whether it holds a
 * token. get_token, has_client and get_vantor_url return early with USE_SDK off; otherwise they
 * require that client and throw SdkMissingError or SdkNotInitializedError without it. A library
 * load failure is stored in missing_ rather than thrown, so later calls can report it.
 */
#include "hub/quorvia_sdk_client.h"

#include <charconv>
#include <filesystem>

#include <fmt/format.h>

#include "core/json.h"
#include "core/text.h"
#include "hub/sdk_library.h"
#include "log/log.h"

namespace qv {
namespace {


// Checks the security configuration: it must be readable JSON. Nothing of
// its content reaches the log, not even a parser's excerpt.
bool check_security_config(const std::string& path) {
  // The error_code overload keeps a filesystem failure from throwing; such a path is then reported
  // as not found.
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    log_warning("Security config not found at " + path);
    return false;
  }
  std::string text;
  try {
    text = read_file(path);
  } catch (const std::exception& e) {
    log_error(std::string("Error loading security config: ") + e.what());
    return false;
  }
  try {
    // The parsed value is discarded; only whether the text parses decides the result.
    parse_json(text);
  } catch (const JsonParseError&) {
    log_error("Error loading security config: " + path + " is not valid JSON");
    return false;
  }
  log_info("Loaded security config from " + path);
  return true;
}

}  // namespace

bool sdk_switch_on(std::string_view value) {
  const std::string v = to_lower(trim(value));
  // Input is trimmed and lower-cased first, so " Yes " counts as on while "on" or "2" do not.
  return v == "true" || v == "1" || v == "t" || v == "y" || v == "yes";
}

SdkSettings SdkSettings::from_environment() {
  SdkSettings s;
  s.use_sdk = sdk_switch_on(get_env("USE_SDK").value_or(""));
  s.security_config_path = get_env("QUORVIA_SECURITY_CONFIG").value_or(kDefaultSecurityConfigPath);
  s.module_tag = get_env("QUORVIA_MODULE_TAG").value_or(kDefaultSdkModuleTag);
  // Only the library path is trimmed and checked for blank text; a blank value keeps
  // kDefaultSdkLibrary.
  if (auto lib = get_env("QUORVIA_SDK_LIBRARY"); lib && !trim(*lib).empty()) s.library_path = trim(*lib);
  return s;
}

std::pair<std::string, int> sdk_host_and_port(std::string_view url) {
  std::string_view rest = url;
  if (auto scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  std::string_view host = rest, port_text;
  // A bracketed IPv6 host loses its brackets, and only a colon right after ']' starts the port, so
  // "[::1]:9443" gives "::1" and 9443.
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    host = rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
    if (close != std::string_view::npos && close + 1 < rest.size() && rest[close + 1] == ':')
      port_text = rest.substr(close + 2);
  } else if (auto colon = rest.rfind(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    port_text = rest.substr(colon + 1);
  }
  int port = kDefaultVantorPort;
  int parsed = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), parsed);
  // The port must parse in full and lie in 1..65535; "hub:0", "hub:80x" and "hub:" all fall back
  // to 1717.
  if (!port_text.empty() && ec == std::errc() && end == port_text.data() + port_text.size() && parsed > 0 &&
      parsed < 65536)
    port = parsed;
  return {std::string(host), port};
}

QuorviaSdkClient::QuorviaSdkClient(SdkSettings settings) : settings_(std::move(settings)) {
  // The file is checked only with the SDK on; otherwise security_config_loaded_ stays false.
  if (settings_.use_sdk) security_config_loaded_ = check_security_config(settings_.security_config_path);
}

QuorviaSdkClient::~QuorviaSdkClient() = default;

void QuorviaSdkClient::initialize(const SdkHubAddress& hub) {
  if (!settings_.use_sdk) {
    log_info("SDK initialization skipped as USE_SDK is set to false");
    return;
  }
  std::lock_guard<std::mutex> lock(mu_);
  // A failed load leaves library_ null, so each later initialize tries again. A successful load
  // clears the earlier reason.
  if (!library_) {
    try {
      library_ = SdkLibrary::load(settings_.library_path);
      missing_.reset();
    } catch (const std::exception& e) {
      missing_ = settings_.library_path + ": " + e.what();
      log_error("Failed to import QuorviaSDK module: " + *missing_);
      // Returning without throwing lets the program run on without SDK tokens;
      // require_client_locked later turns missing_ into SdkMissingError.
      return;
    }
  }
  // The client is created only once, and later calls return here before the connect attempt and
  // the token report.
  if (client_) return;
  try {
    const auto [host, port] = sdk_host_and_port(hub.vantor_url);
    log_info("Initializing Quorvia SDK with module_tag=" + settings_.module_tag + ", use_ssl=" + py_bool(hub.use_ssl));
    log_debug(fmt::format("SDK client: host={}, port={}, module_tag={}, use_ssl={}", host, port, settings_.module_tag,
                          py_bool(hub.use_ssl)));
    log_debug(std::string("Security configuration loaded: ") + py_bool(security_config_loaded_));
    // use_ssl becomes 1 or 0 for the ABI's int field, and verify_ssl is the inverse of
    // skip_verify.
    const quorvia_sdk_options options{host.c_str(),  port, settings_.module_tag.c_str(), hub.use_ssl ? 1 : 0,
                                      settings_.security_config_path.c_str(), hub.skip_verify ? 0 : 1};
    client_ = library_->create(options);
  } catch (const std::exception& e) {
    const std::string message = std::string("Failed to initialize Quorvia SDK: ") + e.what();
    log_error(message);
    throw Error(message);
  }
  // A failed connect is only logged, and initialization still completes; get_token tries to
  // connect again on each call.
  connect_if_needed_locked("Failed to connect client: ");
  report_held_token_locked();
  log_info("Quorvia SDK initialized successfully");
}

void QuorviaSdkClient::connect_if_needed_locked(const char* failure_prefix) {
  // Skipped when can_connect() is false or the client already reports itself connected. Connect
  // errors are logged with the caller's prefix and swallowed.
  if (!library_->can_connect() || library_->is_connected(client_)) return;
  try {
    library_->connect(client_);
  } catch (const std::exception& e) {
    log_error(failure_prefix + std::string(e.what()));
  }
}

void QuorviaSdkClient::report_held_token_locked() {
  if (!library_->has_held_token()) {
    log_error("quorvia_sdk_held_token not found on SDK client");
    log_debug("SDK token operations: " + join(library_->token_operation_names(), ", "));
    return;
  }
  const auto held = library_->held_token(client_);
  const bool has = held && !held->empty();
  log_debug(std::string("SDK client holds a token: ") + py_bool(has));
  if (!has) log_warning("SDK token is empty after initialization");
}

void QuorviaSdkClient::require_client_locked() const {
  if (client_) return;
  // A recorded load failure takes precedence, so the error names the library path and the loader's
  // reason rather than the generic message.
  if (missing_) throw SdkMissingError("Quorvia SDK is not initialized: its library could not be loaded (" + *missing_ + ")");
  throw SdkNotInitializedError("Quorvia SDK is not initialized");
}

std::optional<std::string> QuorviaSdkClient::get_token() {
  if (!settings_.use_sdk) {
    log_info("Token retrieval skipped as USE_SDK is set to false");
    return std::nullopt;
  }
  std::lock_guard<std::mutex> lock(mu_);
  // Logged before require_client_locked, which would throw and leave no such line.
  if (!client_) log_error("Quorvia SDK is not initialized when trying to get token");
  require_client_locked();
  connect_if_needed_locked("Failed to connect client during token retrieval: ");

  // The held token is tried first because it needs no work. Here and for the fetched token below,
  // an empty string is treated as no token.
  std::optional<std::string> token = library_->held_token(client_);
  if (token && token->empty()) token.reset();
  log_debug(std::string("Held SDK token present: ") + py_bool(token.has_value()));
  if (!token && library_->has_get_token()) {
    try {
      token = library_->fetch_token(client_);
      if (token && token->empty()) token.reset();
      log_debug(std::string("quorvia_sdk_get_token gave a token: ") + py_bool(token.has_value()));
    } catch (const std::exception& e) {
      log_warning(std::string("quorvia_sdk_get_token failed: ") + e.what());
    }
  }
  if (!token) {
    log_error("All token retrieval attempts from the Quorvia SDK gave no token");
    log_debug("SDK token operations: " + join(library_->token_operation_names(), ", "));
    return std::nullopt;
  }
  log_info("Successfully retrieved token from Quorvia SDK");
  return token;
}

bool QuorviaSdkClient::has_client() {
  if (!settings_.use_sdk) {
    log_debug("No SDK client is used: USE_SDK is set to false");
    return false;
  }
  std::lock_guard<std::mutex> lock(mu_);
  // With the SDK on this returns true or throws; it never returns false.
  require_client_locked();
  return true;
}

std::optional<std::string> QuorviaSdkClient::get_vantor_url() {
  if (!settings_.use_sdk) return std::nullopt;
  std::lock_guard<std::mutex> lock(mu_);
  require_client_locked();
  auto url = library_->vantor_url(client_);
  if (url && trim(*url).empty()) url.reset();
  return url;
}

std::optional<std::string> QuorviaSdkClient::missing_library() const {
  // Locked because initialize writes missing_ under the same mutex.
  std::lock_guard<std::mutex> lock(mu_);
  return missing_;
}

}  // namespace qv
