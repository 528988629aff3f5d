// Which members of exported settings are credentials, and the masked forms
// written when secrets are not asked for: the marker "*******" in place of
// each non-empty credential, or the credential left out. Narrower than the
// logging rule of core/secrets.h, which also hides tokens and keys that are
// no secret in a settings document (an OIDC tokenEndpoint). Thread-safe.
#pragma once
#include <string_view>

#include "core/json.h"

namespace qv::package {

// The masked marker written instead of a credential.
inline constexpr const char* kMaskedPassword = "*******";

// A member name holding a password (or its hash), a passphrase, a secret or
// a private key; any case, "_", "-" and "." ignored.
bool is_credential_key(std::string_view key);

// A copy in which every non-empty credential member, at any depth, holds
// the marker (null and empty values stay as they are).
Json mask_credentials(const Json& value);
// A copy without any credential member, at any depth.
Json drop_credentials(const Json& value);

}  // namespace qv::package
