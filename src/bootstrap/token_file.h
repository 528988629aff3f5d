// The bootstrapper's token file (AUTH_TOKEN_PATH, by default
// /opt/config/auth_token.json): {"token": "..."}, owner-only, kept between
// runs so that a later run reuses the token instead of logging in again.
// Thread-safe (stateless).
#pragma once
#include <optional>
#include <string>

namespace qv {

// The saved token; nullopt when the file is missing, unreadable, not JSON or
// holds no non-empty "token".
std::optional<std::string> read_saved_token(const std::string& path);

// Writes the file (its folder created when missing, the file readable and
// writable by its owner only) and prints where it went. A failure prints a
// warning and returns false; the run goes on.
bool save_token(const std::string& path, const std::string& token);

}  // namespace qv
