// The hub HTTP client. One client is installed process-wide; every hub call
// goes through it, almost always through fetch_vantor(), which adds the debug
// dump and turns failures into VantorRequestError ("Vantor request GET /p
// failed: ... | Response: ..."). Installing a new client is an atomic swap of a
// shared handle: calls under way finish on the client they started with.
#pragma once
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/json.h"

namespace qv {

using KeyValues = std::vector<std::pair<std::string, std::string>>;

struct RequestOptions {
  std::optional<std::string> token;       // Bearer header and the qv-auth cookie
  std::optional<Json> body;               // sent as JSON
  std::optional<std::string> raw_body;    // sent as raw bytes, no content type added
  KeyValues params;                       // query parameters, percent-encoded by the client
  KeyValues headers;                      // extra request headers
  std::set<int> expected_error_statuses;  // still raise, but are logged at info level
  long timeout_seconds = 0;               // 0: no limit of the client's own
};

class VantorClient {
 public:
  // Normalises the URL: "http://" added when there is no "://"; with use_ssl on,
  // an http URL becomes https. Absent TLS options come from SSL_ENABLED and
  // SSL_SKIP_VERIFY.
  VantorClient(const std::string& base_url, std::optional<bool> use_ssl = std::nullopt,
               std::optional<bool> skip_verify = std::nullopt);
  ~VantorClient();
  VantorClient(const VantorClient&) = delete;
  VantorClient& operator=(const VantorClient&) = delete;

  // The parsed answer: JSON when the body is JSON, else the body as a JSON
  // string (empty body: ""). Throws HttpError for transport failures and for
  // statuses of 400 or more, qv::Error("Unsupported HTTP method: X").
  Json request(const std::string& path, const std::string& method = "GET",
               const RequestOptions& options = {}) const;

  const std::string& base_url() const { return base_url_; }
  bool use_ssl() const { return use_ssl_; }
  bool verify_ssl() const { return verify_ssl_; }

 private:
  struct Impl;
  std::string base_url_;
  bool use_ssl_ = false;
  bool verify_ssl_ = true;
  std::unique_ptr<Impl> impl_;
};

// Normalises a base URL the way VantorClient does (no logging).
std::string normalize_base_url(const std::string& url, bool use_ssl);

// The installed client (built from VANTOR_URL, SSL_ENABLED, SSL_SKIP_VERIFY on
// first use; default https://localhost:1717).
std::shared_ptr<VantorClient> vantor_client();
void set_vantor_client(std::shared_ptr<VantorClient> client);
// Sets VANTOR_URL / SSL_ENABLED / SSL_SKIP_VERIFY, builds and installs a client.
std::shared_ptr<VantorClient> configure_vantor(const std::string& base_url,
                                               std::optional<bool> use_ssl = std::nullopt,
                                               std::optional<bool> skip_verify = std::nullopt);

// The logging request wrapper over the installed client; throws VantorRequestError.
Json fetch_vantor(const std::string& path, const std::string& method = "GET",
                  const RequestOptions& options = {});

// Copy of a JSON value with every "password" field (any case, any depth)
// replaced by "*******", for dumps.
Json mask_passwords(const Json& value);

// The answer line of the dump: "Response: <text>", or, for text longer than
// `limit` characters, "Response (trimmed to <limit> of <n> chars): <first
// limit characters>…".
std::string response_log_text(const std::string& text, size_t limit = 10000);

}  // namespace qv
