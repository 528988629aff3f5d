// How the bootstrapper gets its hub token without an operator: a saved token
// that the hub still accepts, else the administrator's login with the
// initial password, changing it to a generated one when the hub demands it.
// Thread-safe (stateless); the run is single-threaded.
#pragma once
#include <optional>
#include <string>

#include "bootstrap/bootstrap_run.h"

namespace qv {

inline constexpr const char* kAdminUser = "admin";

// The token procedure. `held` is a token obtained earlier in this run; it is
// checked when the token file holds none (a file that could not be written
// must not make the run log in, and change the password, a second time).
// `announce_login` logs "Attempting authentication with default credentials"
// before the login. Every token obtained by a login is saved. Throws
// BootstrapError: a login without a token, a failed re-login after a failed
// password change, a saved-token check that fails other than with 401, a
// refused login request.
std::string obtain_token(const BootstrapRun& run, const std::optional<std::string>& held, bool announce_login);

// Changes the initial password to a generated one and logs in with it;
// returns the new token. Throws qv::Error when any of it fails.
std::string change_initial_password(const BootstrapRun& run, const std::string& token);

}  // namespace qv
