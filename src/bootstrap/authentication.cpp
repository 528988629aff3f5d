/*
 * Obtains a hub token for the bootstrap run. A token saved in the file, or else the one held from
 * earlier in the run, is kept if probing the pipeline list with it succeeds. Otherwise the
 * administrator logs in with the default password. If the hub requires a password change, a
 * generated password is set, a fresh login is made and its token is saved. If that change fails,
 * the default password is used to log in again, and that token is saved.
 */
#include "bootstrap/authentication.h"

#include "bootstrap/bootstrap_error.h"
#include "bootstrap/password_generator.h"
#include "bootstrap/token_file.h"
#include "core/limits.h"
#include "hub/auth_api.h"
#include "hub/pipelines_api.h"
#include "log/log.h"

namespace qv {
namespace {

// The saved token (or `held`) when the hub still accepts it.
std::optional<std::string> accepted_saved_token(const BootstrapRun& run, const std::optional<std::string>& held) {
  // A token in the file takes precedence; the held token is used only when the file yields none.
  std::optional<std::string> candidate = read_saved_token(run.settings.auth_token_path);
  if (!candidate && held) {
    log_info("The token file holds no token; checking the token obtained earlier in this run");
    candidate = held;
  }
  if (!candidate) {
    log_info("No saved token found, attempting to authenticate with default credentials");
    return std::nullopt;
  }
  try {
    // Only a JSON array counts as acceptance. Any other answer, or a 401, falls through to a
    // login. Any other HTTP status ends the run.
    const Json answer = probe_pipelines(run.hub(*candidate), limits::kHubProbeTimeoutSeconds);
    if (answer.is_array()) {
      log_success("Successfully authenticated with saved token");
      return candidate;
    }
    log_warning("Saved token check did not give the pipeline list, attempting to authenticate with default credentials");
  } catch (const HttpError& e) {
    if (e.status != 401) throw BootstrapError(std::string("Saved token check failed: ") + e.what());
    log_warning("Saved token is invalid, attempting to authenticate with default credentials");
  }
  return std::nullopt;
}

LoginAnswer admin_login(const BootstrapRun& run, const std::string& password) {
  try {
    // The login is sent without a token. Any exception it throws is rewrapped with the "Login
    // failed: " prefix.
    return login(run.hub(""), kAdminUser, password);
  } catch (const std::exception& e) {
    throw BootstrapError(std::string("Login failed: ") + e.what());
  }
}

}  // namespace

std::string change_initial_password(const BootstrapRun& run, const std::string& token) {
  const std::string new_password = generate_password();
  const Json answer = reset_password(run.hub(token), run.settings.default_password, new_password);
  // Success is only the exact string "Password changed". A non-string answer appears in the error
  // as JSON text.
  if (!answer.is_string() || answer.get<std::string>() != "Password changed")
    throw Error("Unexpected response from password reset: " + (answer.is_string() ? answer.get<std::string>()
                                                                                  : to_json_text(answer)));
  print_line("Password reset successful");
  // The old token is not reused. A new login with the generated password must return a token that
  // does not demand another change before that token is saved.
  const LoginAnswer again = login(run.hub(""), kAdminUser, new_password);
  if (again.api_token.empty()) throw Error("Failed to re-authenticate after password change");
  if (again.change_required) throw Error("Password change still required after reset");
  save_token(run.settings.auth_token_path, again.api_token);
  log_success("The administrator's initial password was replaced by a generated one");
  return again.api_token;
}

std::string obtain_token(const BootstrapRun& run, const std::optional<std::string>& held, bool announce_login) {
  if (auto saved = accepted_saved_token(run, held)) return *saved;
  if (announce_login) log_info("Attempting authentication with default credentials");
  const LoginAnswer first = admin_login(run, run.settings.default_password);
  // fail_run logs the message and throws a BootstrapError marked as already logged.
  if (first.api_token.empty()) fail_run("Failed to authenticate");
  if (!first.change_required) {
    save_token(run.settings.auth_token_path, first.api_token);
    return first.api_token;
  }
  log_info("Password change required");
  try {
    // Any failure in the change, including saving the token, is logged and leads to the fallback
    // login below.
    return change_initial_password(run, first.api_token);
  } catch (const std::exception& e) {
    log_failure(std::string("Password change failed, attempting to continue with default password: ") + e.what());
  }
  const LoginAnswer fallback = admin_login(run, run.settings.default_password);
  if (fallback.api_token.empty()) fail_run("Failed to re-authenticate with user-defined password");
  // Saved like any other: the next step (or run) then uses it instead of
  // logging in and trying the password change again.
  save_token(run.settings.auth_token_path, fallback.api_token);
  return fallback.api_token;
}

}  // namespace qv
