// Start-up of a bootstrap run.
#include <fmt/format.h>

#include "bootstrap/authentication.h"
#include "bootstrap/bootstrap_error.h"
#include "bootstrap/bootstrapper.h"
#include "bootstrap/config_file.h"
#include "bootstrap/readiness.h"
#include "bootstrap/sdk_login.h"
#include "hub/vantor_client.h"
#include "log/log.h"

namespace qv {
namespace {

SdkHubAddress sdk_address(const BootstrapSettings& s, const std::string& url) {
  return SdkHubAddress{url, s.ssl_enabled, s.ssl_skip_verify};
}

std::string choose_vantor_url(const BootstrapSettings& s, QuorviaSdkClient& sdk) {
  // An explicit URL wins and skips SDK discovery. Otherwise the SDK is asked when use_sdk is set,
  // with the container default as the fallback; that default is also the address the SDK is
  // initialised with for discovery.
  if (s.vantor_url) return *s.vantor_url;
  std::optional<std::string> url;
  if (s.use_sdk)
    url = discover_vantor_url(sdk, sdk_address(s, kContainerVantorUrl));
  else
    log_info("USE_SDK is false, skipping SDK Vantor URL discovery.");
  if (url) return *url;
  log_info(std::string("Using default Vantor URL: ") + kContainerVantorUrl);
  return kContainerVantorUrl;
}

void initialize_sdk(const BootstrapRun& run, QuorviaSdkClient& sdk) {
  if (!run.settings.use_sdk) {
    log_info("Skipping SDK initialization as USE_SDK is set to false");
    return;
  }
  try {
    sdk.initialize(sdk_address(run.settings, run.vantor_url));
  } catch (const std::exception&) {
    // Logged by the SDK wrapper; the token step retries the initialisation.
  }
  // A missing library is only logged here; sdk_token ends the run on it later.
  if (sdk.missing_library()) log_error("quorvia_sdk module not found. Make sure it's installed as a submodule.");
}

void manual_start_up(BootstrapRun& run) {
  log_info("Using manual authentication with provided password or token.");
  try {
    // The configuration is loaded here only to check it; the result is discarded.
    load_bootstrap_config(run.settings.file_conf_path);
    log_info("Loaded configuration from " + run.settings.file_conf_path);
  } catch (const std::exception& e) {
    log_failure(std::string("Failed to load configuration: ") + e.what());
    lockfile_failure();
  }
  log_info("Vantor URL: " + run.vantor_url);
  log_info("Waiting for Vantor to be ready...");
  try {
    // The readiness probes use an empty token; a hub that never answers ends the run.
    wait_for_vantor(run.hub(""), run.settings.readiness);
  } catch (const std::exception& e) {
    fail_run(std::string("Failed to connect to Vantor: ") + e.what());
  }
  // Unlike the main flow's call, no token is passed in.
  run.token = obtain_token(run, std::nullopt, false);
}

}  // namespace

void start_up(BootstrapRun& run, QuorviaSdkClient& sdk) {
  run.vantor_url = choose_vantor_url(run.settings, sdk);
  // The SDK is initialised with the URL before the client normalises it; later steps see the
  // normalised form.
  initialize_sdk(run, sdk);
  run.client = make_vantor_client(run.vantor_url, run.settings.ssl_enabled, run.settings.ssl_skip_verify);
  // The URL as the client normalised it (https when TLS is on) is the one
  // the children are given.
  run.vantor_url = run.client->base_url();
  if (!run.settings.use_sdk) {
    manual_start_up(run);
    return;
  }
  log_info("Using Quorvia SDK for authentication.");
  // Here the SDK address is built from the normalised URL, unlike the initialisation above.
  run.token = sdk_token(run, sdk, sdk_address(run.settings, run.vantor_url));
}

}  // namespace qv
