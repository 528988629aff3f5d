/*
 * Restores the users section of a backup onto a hub. Each listed non-OIDC user object is first
 * reduced by imported_user to the fields the hub takes, with defaults for missing ones. When at
 * least one user keeps a password hash, bulk_restore is tried first. Users its answer does not
 * name, or all users when it is skipped or fails, go through restore_one_by_one, which updates
 * name matches among the hub's current users and creates the rest. Per-user failures are gathered
 * into an errors list instead of stopping the restore.
 */
#include "package/users_import.h"

#include <openssl/rand.h>

#include <set>

#include "core/errors.h"
#include "hub/settings_api.h"
#include "hub/users_api.h"
#include "log/log.h"
#include "package/field_reading.h"
#include "package/masked_secrets.h"
#include "package/restore_result.h"

namespace qv::package {
namespace {

const char* const kPerUserNote = "passwords NOT restored; users must reset passwords via Vantor UI";

Json text_or_empty(const Json& user, const char* key) {
  // A missing or null field becomes an empty string, so every imported user carries all of these
  // keys.
  return user.contains(key) && !user[key].is_null() ? user[key] : Json("");
}

Json imported_user(const Json& u) {
  // Role defaults to VIEWER and changeRequired to false when absent or null; isOidcUser is always
  // false here, since import_users drops OIDC users before calling this.
  Json out = {{"id", text_or_empty(u, "id")},
              {"username", text_or_empty(u, "username")},
              {"role", u.contains("role") && !u["role"].is_null() ? u["role"] : Json("VIEWER")},
              {"changeRequired", u.contains("changeRequired") && !u["changeRequired"].is_null() ? u["changeRequired"] : Json(false)},
              {"isOidcUser", false},
              {"name", text_or_empty(u, "name")},
              {"surname", text_or_empty(u, "surname")},
              {"email", text_or_empty(u, "email")}};
  // A masked hash is no hash: it is never sent.
  if (u.contains("passwordHash") && !u["passwordHash"].is_null() && !is_mask(u["passwordHash"]))
    out["passwordHash"] = text_of(u["passwordHash"]);
  return out;
}

// Only a hash that survived imported_user, being present and unmasked, and that is not empty
// counts.
bool has_hash(const Json& user) { return user.contains("passwordHash") && !text_of(user["passwordHash"]).empty(); }

struct PerUserCounts {
  long created = 0;
  long updated = 0;
  Json errors = Json::array();
};

// Accepts either a bare array or an object with a users array. Any other answer or a failed
// request yields an empty list, after which every user is treated as new and created.
Json current_users(const HubSession& hub) {
  try {
    Json answer = list_users(hub, false);
    if (answer.is_array()) return answer;
    if (answer.is_object() && answer.contains("users") && answer["users"].is_array()) return answer["users"];
  } catch (const std::exception& e) {
    log_warning(std::string("Failed to fetch existing users during import: ") + e.what());
  }
  return Json::array();
}

void restore_one_by_one(const HubSession& hub, const Json& users, PerUserCounts& counts) {
  Json existing = current_users(hub);
  for (const auto& user : users) {
    std::string name = text_of(user["username"]);
    // Users without a username are skipped and do not count as errors.
    if (name.empty()) continue;
    UserProfile profile{user["role"], user["name"], user["surname"], user["email"]};
    const Json* match = nullptr;
    // Matching is by exact username; a matched user is updated through its hub id with the profile
    // fields only.
    for (const auto& e : existing)
      if (e.is_object() && e.contains("username") && text_of(e["username"]) == name) match = &e;
    if (match) {
      try {
        update_user(hub, text_of((*match)["id"]), profile);
        ++counts.updated;
      } catch (const std::exception& e) {
        log_warning("Failed to update user " + name + ": " + e.what());
        counts.errors.push_back("update " + name + ": " + e.what());
      }
      continue;
    }
    try {
      create_user(hub, name, temporary_user_password(), profile);
      ++counts.created;
    } catch (const std::exception& e) {
      log_warning("Failed to create user " + name + ": " + e.what());
      counts.errors.push_back("create " + name + ": " + e.what());
    }
  }
}

Json per_user_result(const PerUserCounts& counts) {
  Json result = {{"status", "restored"}, {"created", counts.created}, {"updated", counts.updated}};
  if (!counts.errors.empty()) result["errors"] = counts.errors;
  result["note"] = kPerUserNote;
  return result;
}

// The bulk restore's list answer, or nullopt to fall back to one by one.
std::optional<Json> bulk_restore(const HubSession& hub, const Json& users) {
  try {
    Json answer = qv::import_users(hub, users);
    // An answer that is not a list also falls back to one by one, without a log line.
    if (answer.is_array()) return answer;
  } catch (const std::exception& e) {
    std::string text = e.what();
    // The log level is chosen from the exception text: a 404 or Not Found is logged as info,
    // anything else as a warning.
    if (text.find("404") != std::string::npos || text.find("Not Found") != std::string::npos)
      log_info("POST /users/import not available (Vantor < 1.4); falling back to per-user restore");
    else
      log_warning("POST /users/import failed: " + text + "; falling back");
  }
  return std::nullopt;
}

}  // namespace

std::string temporary_user_password() {
  static const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // This is rejection sampling to keep the symbols uniform. With 62 symbols, limit is 256 - 256 %
  // 62 = 248, so bytes 248 to 255 are drawn again and each symbol is hit by exactly 4 of the 248
  // accepted values.
  const unsigned limit = 256 - 256 % alphabet.size();
  std::string password;
  while (password.size() < 16) {
    unsigned char byte = 0;
    // A failed draw throws, so no short password is ever returned.
    if (RAND_bytes(&byte, 1) != 1) throw Error("The secure random source failed");
    if (byte < limit) password += alphabet[byte % alphabet.size()];
  }
  return password;
}

Json import_users(const HubSession& hub, const Json& users_data) {
  if (auto reason = section_skip_reason(users_data, "users")) return skipped_result(*reason);
  Json listed = unwrap_section_value(users_data["users"]);
  if (!listed.is_array()) return skipped_result("invalid users format");
  Json users = Json::array();
  for (const auto& u : listed)
    if (u.is_object() && !(u.contains("isOidcUser") && u["isOidcUser"] == Json(true))) users.push_back(imported_user(u));
  if (users.empty()) return skipped_result("no importable users");

  bool any_hash = false;
  for (const auto& u : users) any_hash = any_hash || has_hash(u);
  // Without any hash the bulk call is never tried and all users go one by one.
  if (any_hash) {
    if (auto answer = bulk_restore(hub, users)) {
      // Users the hub's answer does not name (it skips those without a
      // hash) are restored one by one.
      std::set<std::string> restored;
      // The names in the answer decide who still needs restoring. For example, 5 users with 3
      // named in the answer leaves 2 for restore_one_by_one, and the result holds count 3 plus
      // their created and updated numbers.
      for (const auto& r : *answer)
        if (r.is_object() && r.contains("username")) restored.insert(text_of(r["username"]));
      Json rest = Json::array();
      for (const auto& u : users)
        if (!restored.count(text_of(u["username"]))) rest.push_back(u);
      // count is the number of entries in the hub's answer, not the number of users sent.
      Json result = {{"status", "restored"}, {"count", answer->size()}, {"note", "passwords restored from backup hashes"}};
      if (rest.empty()) return result;
      PerUserCounts counts;
      restore_one_by_one(hub, rest, counts);
      result["created"] = counts.created;
      result["updated"] = counts.updated;
      if (!counts.errors.empty()) result["errors"] = counts.errors;
      result["note"] = std::string("passwords restored from backup hashes; users without a hash: ") + kPerUserNote;
      return result;
    }
  }
  PerUserCounts counts;
  restore_one_by_one(hub, users, counts);
  return per_user_result(counts);
}

}  // namespace qv::package
