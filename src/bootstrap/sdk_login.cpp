/*
 * Gets the bootstrapper's token from the SDK: one plain ask, then, if the SDK gave none, retries
 * that re-initialise the SDK and ask again. The token found is saved to the token file. A missing
 * SDK library is rethrown through each layer so that it stops the retries, and sdk_token turns any
 * failure into the run's failure. discover_vantor_url initialises the SDK and asks it for the hub
 * URL, ending every failed path in a warning and nullopt. error_kind names an exception's type for
 * log lines.
 */
#include "bootstrap/sdk_login.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include <fmt/format.h>

#include "bootstrap/bootstrap_error.h"
#include "bootstrap/readiness.h"
#include "bootstrap/token_file.h"
#include "log/log.h"

namespace qv {
namespace {

// One question to the SDK: its token, or nullopt when it has none or no
// client yet. A missing library is passed on: retrying cannot mend it.
std::optional<std::string> ask_for_token(QuorviaSdkClient& sdk) {
  // Exceptions from get_token other than the two caught here propagate to the caller.
  try {
    return sdk.get_token();
  } catch (const SdkMissingError&) {
    throw;
  } catch (const SdkNotInitializedError&) {
    return std::nullopt;
  }
}

std::optional<std::string> retry_for_token(const BootstrapRun& run, QuorviaSdkClient& sdk,
                                           const SdkHubAddress& address) {
  // With zero or fewer attempts the loop is skipped and nullopt is returned.
  const int attempts = run.settings.sdk_retry.attempts;
  for (int retry = 1; retry <= attempts; ++retry) {
    log_info(fmt::format("Retrying SDK authentication (attempt {}/{})...", retry, attempts));
    // The pause comes before each try, the first included, so the SDK gets time before it is
    // initialised again.
    pause_for(run.settings.sdk_retry.pause_seconds);
    try {
      sdk.initialize(address);
      if (auto token = ask_for_token(sdk)) {
        log_info(fmt::format("Successfully obtained token from SDK on retry {}", retry));
        return token;
      }
    } catch (const SdkMissingError&) {
      throw;
    } catch (const std::exception& e) {
      log_warning(fmt::format("Retry {} failed: {}", retry, e.what()));
    }
  }
  return std::nullopt;
}

}  // namespace

std::string error_kind(const std::exception& e) {
  const char* mangled = typeid(e).name();
  int status = 0;
  // __cxa_demangle allocates its result with malloc, hence std::free as the deleter; a non-zero
  // status means demangling failed and the mangled name is used.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  // Only the part after the last "::" is kept: "qv::HttpError" gives "HttpError".
  if (auto colon = name.rfind("::"); colon != std::string::npos) name = name.substr(colon + 2);
  return name;
}

std::string sdk_token(const BootstrapRun& run, QuorviaSdkClient& sdk, const SdkHubAddress& address) {
  try {
    std::optional<std::string> token = ask_for_token(sdk);
    if (token) {
      log_info("Successfully obtained token from Quorvia SDK.");
    } else {
      log_error("The Quorvia SDK gave no token.");
      log_error("Without an SDK token the bootstrapper cannot authenticate; retrying.");
      token = retry_for_token(run, sdk, address);
      if (!token) {
        log_error("All SDK authentication retries exhausted.");
        throw Error("Failed to authenticate via SDK after retries");
      }
    }
    // A failed save only prints a warning; the token is still returned.
    save_token(run.settings.auth_token_path, *token);
    return *token;
  } catch (const std::exception& e) {
    log_error(fmt::format("Exception during SDK token retrieval: {} ({})", e.what(), error_kind(e)));
    fail_run(std::string("SDK authentication failed: ") + e.what());
  }
}

std::optional<std::string> discover_vantor_url(QuorviaSdkClient& sdk, const SdkHubAddress& address) {
  try {
    sdk.initialize(address);
    if (sdk.has_client()) {
      if (auto url = sdk.get_vantor_url()) {
        log_info("Discovered Vantor URL via SDK: " + *url);
        return url;
      }
      log_warning("Failed to discover Vantor URL via SDK, using default.");
      return std::nullopt;
    }
  } catch (const SdkNotInitializedError&) {
  } catch (const std::exception& e) {
    log_warning(std::string("Failed to discover Vantor URL via SDK, using default: ") + e.what());
    return std::nullopt;
  }
  log_warning("SDK client not initialized, cannot discover Vantor URL.");
  return std::nullopt;
}

}  // namespace qv
