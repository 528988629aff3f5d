/*
 * Creates the console's access secret, keeps a copy in a file for local tools, and checks requests
 * against it. launch_access_secret takes a valid setting or makes a fresh hex secret.
 * AccessSecretFile writes that secret when it is built and deletes the file when destroyed, but
 * only if the file still holds this secret. AccessGate holds the secret and a cookie name tied to
 * the port. It admits a request by Bearer header or by cookie, using a constant-time comparison,
 * and hides the secret in text meant for logs.
 */
#include "app/access_secret.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <filesystem>
#include <system_error>

#include "core/errors.h"
#include "core/private_file.h"
#include "core/secrets.h"
#include "core/text.h"
#include "log/log.h"

namespace fs = std::filesystem;

namespace qv {
namespace {

// The accepted set is the URL-unreserved characters, so a fixed secret can pass through a query
// string, a cookie and a header without escaping.
bool is_secret_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// The value of cookie `name` in a Cookie header ("a=1; b=2"), if present.
std::optional<std::string> cookie_value(const std::string& header, const std::string& name) {
  for (const std::string& part : split(header, ';')) {
    std::string pair = trim(part);
    size_t eq = pair.find('=');
    // The eq == name.size() test makes the whole key match, so a cookie "abc=..." is not taken for
    // name "ab"; the first matching pair wins and later duplicates are ignored.
    if (eq != std::string::npos && pair.compare(0, eq, name) == 0 && eq == name.size()) return pair.substr(eq + 1);
  }
  return std::nullopt;
}

}  // namespace

std::string new_access_secret() {
  unsigned char bytes[kAccessSecretBytes];
  // RAND_bytes returns 1 only on success; any other result means there are no usable random bytes,
  // so no secret is made.
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw Error("Cannot generate the console's access token");
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(2 * sizeof bytes);
  // Each byte becomes two lower-case hex digits, high nibble first (0xA7 gives "a7"), so 32 bytes
  // give 64 characters.
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0x0f];
  }
  // The raw bytes are wiped so they do not stay on the stack once the hex copy is returned.
  OPENSSL_cleanse(bytes, sizeof bytes);
  return out;
}

std::string launch_access_secret(const std::optional<std::string>& setting) {
  // An empty setting counts as unset and gets a random secret.
  if (!setting || setting->empty()) return new_access_secret();
  for (char c : *setting)
    if (!is_secret_character(c))
      throw Error(std::string(kAccessTokenSetting) + " may hold only letters, digits and the characters - . _ ~");
  return *setting;
}

bool access_secrets_equal(std::string_view presented, std::string_view expected) {
  // An empty expected secret refuses everything, even an empty token; a length mismatch returns
  // early, and CRYPTO_memcmp takes the same time wherever the bytes differ.
  if (expected.empty() || presented.size() != expected.size()) return false;
  return CRYPTO_memcmp(presented.data(), expected.data(), expected.size()) == 0;
}

std::string access_secret_file_path() { return (fs::path(installation_root()) / ".quorvia_access_token").string(); }

AccessSecretFile::AccessSecretFile(std::string path, std::string secret)
    : path_(std::move(path)), secret_(std::move(secret)) {
  try {
    write_owner_only_file(path_, secret_ + "\n");
    written_ = true;
    log_info("Access token for local tools written to " + path_);
  } catch (const std::exception& e) {
    log_warning(std::string("Cannot write the access token file: ") + e.what());
  }
}

AccessSecretFile::~AccessSecretFile() { remove(); }

void AccessSecretFile::remove() {
  if (!written_) return;
  // Cleared before any work, so the destructor after an explicit remove() returns at once.
  written_ = false;
  try {
    // Another console of this installation may have written its own since.
    if (trim(read_file(path_)) != secret_) return;
  } catch (const std::exception&) {
    return;  // already gone
  }
  std::error_code ec;
  // The error_code overload keeps a failed delete from throwing, which matters because remove()
  // runs in the destructor.
  fs::remove(path_, ec);
}

AccessGate::AccessGate(std::string secret, int port)
    : secret_(std::move(secret)), cookie_name_("quorvia_access_" + std::to_string(port)) {
  if (secret_.empty()) throw Error("The console's access token is empty");
}

bool AccessGate::is_protected_path(const std::string& path) {
  // Only the exact path is exempt, so "/api/healthz/x" still needs the secret.
  if (path == "/api/healthz") return false;
  for (std::string_view root : {std::string_view("/api"), std::string_view("/mcp")})
    if (path.rfind(root, 0) == 0 && (path.size() == root.size() || path[root.size()] == '/')) return true;
  return false;
}

bool AccessGate::matches(std::string_view candidate) const { return access_secrets_equal(candidate, secret_); }

bool AccessGate::admits(const std::optional<std::string>& cookie_header,
                        const std::optional<std::string>& authorization_header) const {
  if (authorization_header) {
    std::string value = trim(*authorization_header);
    // "Bearer " is matched case-insensitively and is 7 characters long; a wrong Bearer token does
    // not refuse outright but falls through to the cookie check.
    if (starts_with_ci(value, "Bearer ") && matches(trim(value.substr(7)))) return true;
  }
  if (cookie_header) {
    if (auto value = cookie_value(*cookie_header, cookie_name_); value && matches(*value)) return true;
  }
  return false;
}

std::string AccessGate::set_cookie_header() const {
  // Path=/ makes the browser send the cookie on every path, and HttpOnly keeps it away from page
  // scripts.
  return cookie_name_ + "=" + secret_ + "; Path=/; HttpOnly; SameSite=Strict";
}

std::string AccessGate::masked(std::string text) const {
  // After each replacement the search resumes one character past the start of the replaced text.
  for (size_t at = text.find(secret_); at != std::string::npos; at = text.find(secret_, at + 1))
    text.replace(at, secret_.size(), kMaskedValue);
  return text;
}

}  // namespace qv
