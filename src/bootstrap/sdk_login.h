// The bootstrapper's token from the product SDK instead of a login, with
// retries while the SDK gives none; and the hub URL the SDK knows.
// Single-threaded use; the QuorviaSdkClient itself is thread-safe.
#pragma once
#include <optional>
#include <string>

#include "bootstrap/bootstrap_run.h"
#include "hub/quorvia_sdk_client.h"

namespace qv {

// The SDK's token, saved to the token file. An SDK that gives no token is
// initialised again and asked again (settings.sdk_retry); an SDK whose
// library is missing ends the run at once. Throws BootstrapError("SDK
// authentication failed: ...").
std::string sdk_token(const BootstrapRun& run, QuorviaSdkClient& sdk, const SdkHubAddress& address);

// The hub URL from the SDK, when it has a client that knows one (start-up
// logs which). Never throws.
std::optional<std::string> discover_vantor_url(QuorviaSdkClient& sdk, const SdkHubAddress& address);

// "SdkMissingError", "HttpError", ...: the kind of an error for log lines.
std::string error_kind(const std::exception& e);

}  // namespace qv
