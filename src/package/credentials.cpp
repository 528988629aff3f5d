/*
 * Makes recursive copies of settings JSON in which credential members are masked or dropped.
 * is_credential_key decides which members count by checking a normalised form of the key.
 */
#include "package/credentials.h"

#include <cctype>
#include <string>

namespace qv::package {
namespace {

// Recurses into arrays and non-credential members. A credential member is masked or dropped as a
// whole without descending, so a non-empty object under such a key also becomes the marker.
Json without(const Json& value, bool drop) {
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& v : value) out.push_back(without(v, drop));
    return out;
  }
  if (!value.is_object()) return value;
  Json out = Json::object();
  for (const auto& [k, v] : value.items()) {
    if (!is_credential_key(k))
      out[k] = without(v, drop);
    else if (!drop)
      out[k] = v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty()) ? v : Json(kMaskedPassword);
  }
  return out;
}

}  // namespace

bool is_credential_key(std::string_view key) {
  std::string k;
  for (char c : key)
    if (std::isalnum(static_cast<unsigned char>(c))) k += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* word : {"password", "passwd", "passphrase", "secret", "privatekey"})
    if (k.find(word) != std::string::npos) return true;
  return false;
}

Json mask_credentials(const Json& value) { return without(value, false); }
Json drop_credentials(const Json& value) { return without(value, true); }

}  // namespace qv::package
