// Login and password change.
#include "core/text.h"
#include "sandbox/router.h"
#include "sandbox/state.h"

namespace qv::sandbox {
namespace {

HubResponse login(SandboxState& s, HubRequest& req) {
  if (!req.json.is_object() || !req.json.contains("username") || !req.json.contains("password"))
    throw HubError(400, "Login needs a username and a password");
  // A non-string username or password is treated as empty, and an empty password never logs in.
  std::string name = req.json["username"].is_string() ? req.json["username"].get<std::string>() : "";
  std::string password =
      req.json["password"].is_string() ? req.json["password"].get<std::string>() : "";
  Json* user = s.find_user(name);
  const Json* stored = user && user->contains("password") ? &(*user)["password"] : nullptr;
  // Every failure gives the same 401: unknown user, OIDC user, no stored string password or a
  // mismatch. The answer does not tell which check failed.
  if (!user || user->value("isOidcUser", false) || password.empty() || !stored ||
      !stored->is_string() || *stored != password)
    throw HubError(401, "Invalid username or password");
  // Each login issues a new token. role defaults to VIEWER when the user has none.
  return HubResponse::json({{"apiToken", s.issue_token(name)},
                            {"changeRequired", user->value("changeRequired", false)},
                            {"username", name},
                            {"role", user->value("role", std::string("VIEWER"))}});
}

HubResponse reset_password(SandboxState& s, HubRequest& req) {
  if (!req.json.is_object()) throw HubError(400, "Expected {oldPassword, newPassword}");
  Json* user = s.find_user(req.user);
  if (!user) throw HubError(401, "Unknown user");
  std::string old_password = req.json.value("oldPassword", std::string());
  std::string new_password = req.json.value("newPassword", std::string());
  // The stored password must be a string equal to oldPassword, so a user without one cannot change
  // it.
  if (!(*user)["password"].is_string() || old_password != (*user)["password"].get<std::string>())
    throw HubError(400, "The old password is not correct");
  // At least eight characters, counted in bytes.
  if (new_password.size() < 8) throw HubError(400, "The new password is too short");
  (*user)["password"] = new_password;
  (*user)["changeRequired"] = s.settings.value("passwordChangeKeepsRequired", false);
  return HubResponse::text("Password changed");
}

}  // namespace

void add_auth_routes(Router& r) {
  // Login is the only Open route here; reset-password needs a token.
  r.add("POST", "/authentication/login", login, Access::Open);
  r.add("POST", "/authentication/reset-password", reset_password);
}

}  // namespace qv::sandbox
