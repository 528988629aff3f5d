/*
 * Recognizes member names that suggest secrets and replaces their values with kMaskedValue before
 * JSON is written out. Names are folded to lower case with separators dropped and then searched
 * for any listed word, so "API_Key", "api-key" and "apikey" all match. mask_secrets copies the
 * document recursively and masks a matching key's whole value, even an object or array. Text that
 * is not valid JSON passes through masked_body_text unchanged.
 */
#include "core/secrets.h"

#include <array>
#include <cctype>

#include "core/text.h"

namespace qv {
namespace {

constexpr std::array<std::string_view, 8> kSecretWords = {
    "password", "passphrase", "secret", "token", "credential", "apikey", "accesskey", "privatekey"};

// Lower case, without the separators people put between words.
std::string folded_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c == '_' || c == '-' || c == '.' || c == ' ') continue;
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

}  // namespace

bool is_secret_key(std::string_view name) {
  const std::string folded = folded_name(name);
  for (std::string_view word : kSecretWords)
    if (folded.find(word) != std::string::npos) return true;
  return false;
}

Json mask_secrets(const Json& value) {
  if (value.is_object()) {
    Json out = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it)
      out[it.key()] = is_secret_key(it.key()) ? Json(kMaskedValue) : mask_secrets(it.value());
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(mask_secrets(item));
    return out;
  }
  return value;
}

std::string masked_json_text(const Json& value) { return to_json_text(mask_secrets(value)); }

std::string masked_json_pretty(const Json& value) { return to_json_pretty(mask_secrets(value)); }

std::string masked_body_text(std::string_view body) {
  try {
    return masked_json_text(parse_json(body));
  } catch (const JsonParseError&) {
    return std::string(body);
  }
}

std::string strip_url_userinfo(std::string_view url) {
  const size_t scheme_end = url.find("://");
  const size_t start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  const size_t authority_end = url.find_first_of("/?#", start);
  const std::string_view authority =
      url.substr(start, authority_end == std::string_view::npos ? std::string_view::npos : authority_end - start);
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, start)) + std::string(url.substr(start + at + 1));
}

}  // namespace qv
