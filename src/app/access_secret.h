// The console's per-launch access secret. Only the operator's browser and
// tools may use the hub session the console holds: every /api and /mcp request
// (except /api/healthz) must carry the secret, as the console's cookie or as
// "Authorization: Bearer <secret>". The launcher prints the interface address
// carrying it once (/?token=...); the first visit trades it for an HttpOnly,
// SameSite=Strict cookie. Local tools find it in an owner-only file beside
// the token file. AccessGate is immutable after construction: thread-safe.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// Random bytes in a generated secret (written as twice as many hex digits).
inline constexpr std::size_t kAccessSecretBytes = 32;
// The query parameter of the printed address that carries the secret.
inline constexpr const char* kAccessTokenParameter = "token";
// The setting that fixes the secret instead of a random one.
inline constexpr const char* kAccessTokenSetting = "QUORVIA_ACCESS_TOKEN";
// The detail of the 401 answered to a request without the secret.
inline constexpr const char* kAccessRefusedDetail =
    "Access token missing or wrong. Open the address the launcher printed (it carries ?token=...), "
    "or send the token from the file .quorvia_access_token as \"Authorization: Bearer <token>\".";

// A fresh secret: kAccessSecretBytes from OpenSSL's generator, hexadecimal.
// Throws qv::Error when the generator fails.
std::string new_access_secret();

// The secret of this launch: `setting` (QUORVIA_ACCESS_TOKEN) when set and
// non-empty, else a fresh one. A setting holding characters other than
// letters, digits and "-._~" is refused with qv::Error (it must travel
// unchanged in a URL, a cookie and a header).
std::string launch_access_secret(const std::optional<std::string>& setting);

// Constant-time comparison of a presented secret with the expected one.
bool access_secrets_equal(std::string_view presented, std::string_view expected);

// `.quorvia_access_token` in the installation root, beside the token file.
std::string access_secret_file_path();

// The secret file for local tools: written owner-only (0600) and atomically at
// start; removed at exit, but only while it still holds this launch's secret
// (another console of the same installation may have replaced it).
// Failures are logged (without the secret) and otherwise ignored.
class AccessSecretFile {
 public:
  AccessSecretFile(std::string path, std::string secret);
  ~AccessSecretFile();
  AccessSecretFile(const AccessSecretFile&) = delete;
  AccessSecretFile& operator=(const AccessSecretFile&) = delete;
  void remove();  // idempotent

 private:
  std::string path_;
  std::string secret_;
  bool written_ = false;
};

// The check applied to every request before routing.
class AccessGate {
 public:
  // `port` names the cookie: cookies are kept per host, not per port, so two
  // consoles on one machine must not overwrite each other's.
  AccessGate(std::string secret, int port);

  const std::string& secret() const { return secret_; }
  const std::string& cookie_name() const { return cookie_name_; }

  // True for paths that need the secret: /api and /mcp and everything under
  // them, except the health check.
  static bool is_protected_path(const std::string& path);

  // True when `candidate` is the secret (constant time).
  bool matches(std::string_view candidate) const;

  // True when the Cookie header holds our cookie with the secret, or the
  // Authorization header is "Bearer <secret>".
  bool admits(const std::optional<std::string>& cookie_header,
              const std::optional<std::string>& authorization_header) const;

  // The Set-Cookie value that hands the secret to the browser.
  std::string set_cookie_header() const;

  // `text` with every occurrence of the secret replaced by kMaskedValue, for
  // log lines that repeat what a client sent (a path may hold anything).
  std::string masked(std::string text) const;

 private:
  std::string secret_;
  std::string cookie_name_;
};

}  // namespace qv
