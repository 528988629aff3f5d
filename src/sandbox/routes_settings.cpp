// Hub-wide settings: the global configuration sections, SMTP notification
// settings, users and OIDC.
#include "core/text.h"
#include "sandbox/router.h"
#include "sandbox/state.h"

namespace qv::sandbox {
namespace {

// The sections served by both a GET and a PUT under /global-config/<section>. A slash in a name
// becomes part of the route path, so "logging/level" is served at /global-config/logging/level.
// Each section is stored under its own key in the global configuration. SMTP is not listed here:
// it has its own store and its own routes.
const char* const kSections[] = {
    "grafana",        "logging",  "logging/level", "logging/telemetry", "release-channel",
    "session",        "webhooks", "webhooks/retention", "webhooks/event-types",
    "webhooks/delivery-logs", "webhooks/dead-letters", "thresholds", "thresholds/pattern-status",
    "thresholds/simulate"};

// Makes sure the global configuration is an object before any caller reads or indexes it. A null
// or non-object value is replaced by an empty object on first access, so callers can use contains,
// items and operator[] without a type check.
Json& global(SandboxState& s) {
  if (!s.global_config.is_object()) s.global_config = Json::object();
  return s.global_config;
}

// A section stored as a JSON string is answered as bare text (the hub does
// so for the logging level).
HubResponse get_section(SandboxState& s, const std::string& key) {
  Json& g = global(s);
  // A section that was never stored answers an empty object with status 200, not 404.
  Json value = g.contains(key) ? g[key] : Json::object();
  if (value.is_string()) return HubResponse::text(value.get<std::string>());
  return HubResponse::json(value);
}

// The body replaces the whole section. It is not merged into the stored value and its shape is not
// checked. The answer echoes the body as it was stored.
HubResponse put_section(SandboxState& s, HubRequest& req, const std::string& key) {
  if (!req.body_is_json) throw HubError(400, "The section must be sent as JSON");
  global(s)[key] = req.json;
  return HubResponse::json(req.json);
}

// Works on a copy, so hiding the password never changes the stored settings. Only a non-empty
// string password is masked; an empty string, null or non-string value is shown as it is. A store
// that is missing or not an object gives an empty object.
Json smtp_view(SandboxState& s, bool with_secrets) {
  Json smtp = s.smtp.is_object() ? s.smtp : Json::object();
  if (!with_secrets && smtp.contains("password") && smtp["password"].is_string() &&
      !smtp["password"].get<std::string>().empty())
    smtp["password"] = "<hidden>";
  return smtp;
}

// A settings map without `password` keeps the stored one.
HubResponse put_smtp(SandboxState& s, HubRequest& req) {
  if (!req.json.is_object()) throw HubError(400, "SMTP settings are a JSON object");
  Json updated = req.json;
  // Example: with {"host": "a", "password": "p"} stored, a PUT of {"host": "b"} stores {"host":
  // "b", "password": "p"}. A PUT that sends "password" explicitly, even as "" or null, stores that
  // value instead.
  if (!updated.contains("password") && s.smtp.is_object() && s.smtp.contains("password"))
    updated["password"] = s.smtp["password"];
  s.smtp = updated;
  // The answer masks the password whoever asks, even when the caller could read secrets through
  // GET.
  return HubResponse::json(smtp_view(s, false));
}

// The plain "password" member is left out of every view. "passwordHash" appears only when secrets
// are wanted. Every other member is copied as it is.
Json user_view(const Json& u, bool with_secrets) {
  Json out = Json::object();
  for (const auto& [k, v] : u.items()) {
    if (k == "password") continue;
    if (k == "passwordHash" && !with_secrets) continue;
    out[k] = v;
  }
  return out;
}

// Linear search on the "id" member, where a missing id reads as an empty string. The returned
// pointer points into s.users and is only good until that vector grows.
Json* user_by_id(SandboxState& s, const std::string& id) {
  for (auto& u : s.users)
    if (u.value("id", std::string()) == id) return &u;
  return nullptr;
}

// Starts at the user count plus one and counts up until an id is free, zero-padding the number to
// four digits. With three users the first try is "u-0004". With n = 12345 the padding width is
// zero, giving "u-12345".
std::string next_user_id(SandboxState& s) {
  for (int n = static_cast<int>(s.users.size()) + 1;; ++n) {
    std::string id = "u-" + std::string(4 - std::min<size_t>(4, std::to_string(n).size()), '0') + std::to_string(n);
    if (!user_by_id(s, id)) return id;
  }
}

// Users restored from their password hashes; answers the list of restored
// users. Like the hub, users without a hash are passed over silently (the
// answer is still a success that does not name them). The switch
// "usersImportAvailable": false answers 404 (older hubs).
HubResponse import_users(SandboxState& s, HubRequest& req) {
  // The switch defaults to true when it is absent from the settings.
  if (!s.settings.value("usersImportAvailable", true)) throw HubError(404, "Not Found");
  if (!req.json.is_object() || !req.json.contains("users") || !req.json["users"].is_array())
    throw HubError(400, "Expected {\"users\": [...]}");
  Json restored = Json::array();
  for (const auto& in : req.json["users"]) {
    std::string name = in.value("username", std::string());
    // This aborts the request with 400, but users earlier in the list have already been stored and
    // stay stored.
    if (name.empty()) throw HubError(400, "Every user needs a username");
    if (!in.contains("passwordHash") || !in["passwordHash"].is_string() ||
        in["passwordHash"].get<std::string>().empty())
      continue;
    // A user found by name is updated in place and keeps its current id, even when the input
    // carries a different "id".
    Json* u = s.find_user(name);
    if (!u) {
      // A new user takes the input's "id" when given, otherwise a generated one. u is read from
      // back() because the push may move every element of s.users.
      s.users.push_back({{"id", in.value("id", next_user_id(s))}, {"username", name}});
      u = &s.users.back();
    }
    // Only these members are copied, and only when present. "id", "username" and any other member
    // of the input are ignored for an existing user.
    for (const char* key : {"passwordHash", "role", "changeRequired", "isOidcUser", "name", "surname", "email"})
      if (in.contains(key)) (*u)[key] = in[key];
    // The plain password is unknown after a restore from a hash.
    (*u)["password"] = nullptr;
    restored.push_back(user_view(*u, false));
  }
  return HubResponse::json(restored);
}

HubResponse create_user(SandboxState& s, HubRequest& req) {
  if (!req.json.is_object()) throw HubError(400, "A user is a JSON object");
  std::string name = req.json.value("username", std::string());
  std::string password = req.json.value("password", std::string());
  // Both fields must be non-empty strings. A name that is already taken answers 409 below, with
  // nothing stored.
  if (name.empty() || password.empty()) throw HubError(400, "A user needs a username and a password");
  if (s.find_user(name)) throw HubError(409, "User " + name + " already exists");
  // The record keeps both the plain password and a "sha256:"-prefixed hex digest of it. Role
  // defaults to VIEWER, changeRequired to false, and the optional name fields to null. The 201
  // answer shows neither password nor hash.
  Json u = {{"id", next_user_id(s)},
            {"username", name},
            {"password", password},
            {"passwordHash", "sha256:" + sha256_hex(password)},
            {"role", req.json.value("role", std::string("VIEWER"))},
            {"changeRequired", req.json.value("changeRequired", false)},
            {"isOidcUser", false},
            {"name", req.json.value("name", Json(nullptr))},
            {"surname", req.json.value("surname", Json(nullptr))},
            {"email", req.json.value("email", Json(nullptr))}};
  s.users.push_back(u);
  return HubResponse::json(user_view(u, false), 201);
}

HubResponse update_user(SandboxState& s, HubRequest& req) {
  Json* u = user_by_id(s, req.param("user_id"));
  if (!u) throw HubError(404, "User with id " + req.param("user_id") + " not found");
  if (!req.json.is_object()) throw HubError(400, "Expected a JSON object");
  // Only these four members can change, and only those present in the body. An explicit null sets
  // the member to null. Username, password and flags are left as they are.
  for (const char* key : {"role", "name", "surname", "email"})
    if (req.json.contains(key)) (*u)[key] = req.json[key];
  return HubResponse::json(user_view(*u, false));
}

void require_oidc(SandboxState& s) {
  // The switch defaults to on. When it is off, every OIDC route answers 404 before its body is
  // looked at.
  if (!s.settings.value("oidcSupported", true)) throw HubError(404, "Not Found");
}

// Masks each top-level string member whose key contains "secret" in any letter case, such as
// "clientSecret", when it is non-empty. Nested objects are copied without masking.
Json oidc_view(const Json& config, bool with_secrets) {
  Json out = config.is_object() ? config : Json::object();
  if (!with_secrets)
    for (auto& [k, v] : out.items())
      if (to_lower(k).find("secret") != std::string::npos && v.is_string() && !v.get<std::string>().empty())
        v = "<hidden>";
  return out;
}

}  // namespace

void add_settings_routes(Router& r) {
  r.add("GET", "/global-config", [](SandboxState& s, HubRequest&) {
    // The SMTP settings are added to a copy of the global configuration, always with the password
    // masked. A stored "smtp" key in that copy is overwritten.
    Json all = global(s);
    all["smtp"] = smtp_view(s, false);
    return HubResponse::json(all);
  });
  r.add("GET", "/global-config/keys", [](SandboxState& s, HubRequest&) {
    Json keys = Json::array();
    for (const auto& [k, v] : global(s).items()) keys.push_back(k);
    // "smtp" is appended after the stored keys because SMTP lives outside the global
    // configuration.
    keys.push_back("smtp");
    return HubResponse::json(keys);
  });
  for (const char* section : kSections) {
    std::string key = section;
    // Each lambda captures its own copy of the key, so every route keeps the section it was
    // registered for.
    r.add("GET", "/global-config/" + key, [key](SandboxState& s, HubRequest&) { return get_section(s, key); });
    r.add("PUT", "/global-config/" + key,
          [key](SandboxState& s, HubRequest& req) { return put_section(s, req, key); });
  }
  r.add("PUT", "/global-config/logging/level/{level}", [](SandboxState& s, HubRequest& req) {
    // The level is accepted in any letter case and stored upper-case, so "warn" becomes "WARN". It
    // is stored as a string, which makes GET /global-config/logging/level answer bare text.
    std::string level = to_upper(req.param("level"));
    if (level != "TRACE" && level != "DEBUG" && level != "INFO" && level != "WARN" && level != "ERROR")
      throw HubError(400, "Unknown logging level " + req.param("level"));
    global(s)["logging/level"] = level;
    return HubResponse::json({{"level", level}});
  });
  r.add("GET", "/global-config/smtp", [](SandboxState& s, HubRequest& req) {
    return HubResponse::json(smtp_view(s, s.wants_secrets(req)));
  });
  r.add("PUT", "/global-config/smtp", put_smtp);

  r.add("GET", "/users", [](SandboxState& s, HubRequest& req) {
    bool secrets = s.wants_secrets(req);
    Json out = Json::array();
    // Even with secrets a user's plain password is never listed; only the hash is added.
    for (const auto& u : s.users) out.push_back(user_view(u, secrets));
    return HubResponse::json(out);
  });
  r.add("POST", "/users/import", import_users);
  r.add("POST", "/users", create_user);
  r.add("PUT", "/users/{user_id}", update_user);

  r.add("GET", "/oidc/configuration", [](SandboxState& s, HubRequest& req) {
    require_oidc(s);
    // When no configuration has been stored, the answer is an empty object.
    return HubResponse::json(oidc_view(s.oidc.value("configuration", Json::object()), s.wants_secrets(req)));
  });
  r.add("PUT", "/oidc/configuration", [](SandboxState& s, HubRequest& req) {
    require_oidc(s);
    if (!req.body_is_json) throw HubError(400, "The configuration must be sent as JSON");
    s.oidc["configuration"] = req.json;
    // The store keeps the secrets as sent; only the answer masks them.
    return HubResponse::json(oidc_view(req.json, false));
  });
  r.add("GET", "/oidc/auth-url", [](SandboxState& s, HubRequest&) {
    require_oidc(s);
    // The stored value is answered as it is, without masking; {} when nothing was stored.
    return HubResponse::json(s.oidc.value("authUrl", Json::object()));
  });
  r.add("PUT", "/oidc/auth-url", [](SandboxState& s, HubRequest& req) {
    require_oidc(s);
    if (!req.body_is_json) throw HubError(400, "The value must be sent as JSON");
    s.oidc["authUrl"] = req.json;
    return HubResponse::json(req.json);
  });
}

}  // namespace qv::sandbox
