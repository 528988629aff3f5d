// The one rule that keeps credentials out of log lines and dumps: which keys
// hold secrets, how a JSON value is masked before it is written out, and how a
// URL loses its user information before it is logged. Thread-safe.
#pragma once
#include <string>
#include <string_view>

#include "core/json.h"

namespace qv {

// The text that stands for a masked value.
inline constexpr const char* kMaskedValue = "*******";

// True when a key (or header, or parameter) name holds a secret: its name,
// compared without regard to case and ignoring "_", "-", "." and spaces,
// contains password, passphrase, secret, token, credential, apikey, accesskey
// or privatekey.
bool is_secret_key(std::string_view name);

// Copy of `value` in which the value of every secret key, at any depth, is
// replaced by kMaskedValue. The caller's value is not changed.
Json mask_secrets(const Json& value);

// Masked dumps for log lines: compact, and indented by 2 (non-ASCII kept).
std::string masked_json_text(const Json& value);
std::string masked_json_pretty(const Json& value);

// A JSON text as it may be logged: masked and compact when it parses, else as
// it came (text that is not JSON cannot be masked by key).
std::string masked_body_text(std::string_view body);

// The URL without user information: "https://user:pw@hub:1717/x" gives
// "https://hub:1717/x". Text that is not a URL comes back unchanged.
std::string strip_url_userinfo(std::string_view url);

}  // namespace qv
