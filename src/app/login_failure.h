// A refused or failed login told in plain words: what went wrong, what to do
// next, and which field of the login form is at fault. The raw error of the
// hub client stays in the log; this is what the operator reads.
// Thread-safe (pure functions).
#pragma once
#include <exception>
#include <optional>
#include <string>

#include "core/json.h"

namespace qv {

struct LoginFailure {
  std::string reason;                // a short code: "credentials", "unreachable", ...
  std::string message;               // the sentence shown to the operator
  std::optional<std::string> field;  // the form field at fault: "baseUrl", "username", "password", "useSsl", "skipVerify"
};

// The failure of authenticate() for the address the operator gave.
// `base_url` is the address as typed; `use_ssl` the form's choice.
LoginFailure describe_login_failure(const std::exception& error, const std::string& base_url, bool use_ssl);

// "HOST:PORT" of an address as the hub client would call it (the port of
// the scheme when none is given).
std::string host_and_port(const std::string& base_url, bool use_ssl);

// The 401 answer's body: {"detail": message, "reason": .., "field": ..}.
Json login_failure_answer(const LoginFailure& failure);

}  // namespace qv
