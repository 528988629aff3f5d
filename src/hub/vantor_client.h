// The hub HTTP client. One client is installed process-wide; every hub call
// goes through it, almost always through fetch_vantor(), which adds the debug
// dump and turns failures into VantorRequestError ("Vantor request GET /p
// failed: ... | Response: ..."). Installing a new client is an atomic swap of a
// shared handle: calls under way finish on the client they started with.
#pragma once
#include <functional>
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
  // Reads a successful, non-empty answer instead of parse_json (e.g. keeping
  // only the members a caller needs of a large answer); it throws
  // JsonParseError for text it cannot read, as parse_json does.
  std::function<Json(std::string_view body)> read_answer;
};

// What came back for one request: status line and body, before any reading.
struct HttpAnswer {
  long status = 0;
  std::string reason;     // reason phrase of the status line; may be empty
  std::string body;
  std::string final_url;  // the URL that answered (after redirects)
  std::string retry_after;  // the answer's Retry-After header; empty when none
};

// Where a client's requests go instead of the network: the in-process sandbox
// hub of the tests. `headers` are the request's headers as the client built
// them (credentials included, the qv-auth cookie as a "Cookie" header); `body`
// is absent when no body is sent. A failure to reach the other side is an
// exception; any answer, whatever its status, is returned. Implementations
// must allow concurrent calls.
class HubTransport {
 public:
  virtual ~HubTransport() = default;
  virtual HttpAnswer send(const std::string& method, const std::string& url, const KeyValues& headers,
                          const std::optional<std::string>& body) = 0;
};

class VantorClient {
 public:
  // Normalises the URL: "http://" added when there is no "://"; with use_ssl on,
  // an http URL becomes https. Absent TLS options come from SSL_ENABLED and
  // SSL_SKIP_VERIFY. With a transport, requests go through it instead of the
  // network; everything else stays the same.
  VantorClient(const std::string& base_url, std::optional<bool> use_ssl = std::nullopt,
               std::optional<bool> skip_verify = std::nullopt,
               std::shared_ptr<HubTransport> transport = nullptr);
  ~VantorClient();
  VantorClient(const VantorClient&) = delete;
  VantorClient& operator=(const VantorClient&) = delete;

  // The parsed answer: JSON when the body is JSON, else the body as a JSON
  // string (empty body: ""). Throws HttpError for transport failures and for
  // statuses of 400 or more, qv::Error("Unsupported HTTP method: X").
  Json request(const std::string& path, const std::string& method = "GET",
               const RequestOptions& options = {}) const;

  // The same request without reading the answer: any status is returned and
  // nothing is logged beyond the binary-upload lines. Throws HttpError (status
  // 0) when there is no answer, qv::Error for an unsupported method. For
  // callers with failure rules of their own (the scheduler calls).
  HttpAnswer exchange(const std::string& path, const std::string& method = "GET",
                      const RequestOptions& options = {}) const;

  const std::string& base_url() const { return base_url_; }
  // The transport given at construction (null: the network).
  const std::shared_ptr<HubTransport>& transport() const { return transport_; }
  bool use_ssl() const { return use_ssl_; }
  bool verify_ssl() const { return verify_ssl_; }

 private:
  struct Impl;
  HttpAnswer send_with_curl(const std::string& method, const std::string& url, const KeyValues& headers,
                            const std::optional<std::string>& payload, const RequestOptions& options) const;
  HttpAnswer send_with_transport(const std::string& method, const std::string& url, KeyValues headers,
                                 const std::optional<std::string>& payload, const RequestOptions& options) const;

  std::string base_url_;
  bool use_ssl_ = false;
  bool verify_ssl_ = true;
  std::shared_ptr<HubTransport> transport_;
  std::unique_ptr<Impl> impl_;
};

// The HTTP library's description of an error answer: "404 Client Error: Not
// Found for url: http://...", with the standard reason when none came.
std::string http_status_text(const HttpAnswer& answer);

// Normalises a base URL the way VantorClient does (no logging).
std::string normalize_base_url(const std::string& url, bool use_ssl);

// The installed client (built from VANTOR_URL, SSL_ENABLED, SSL_SKIP_VERIFY on
// first use; default https://localhost:1717). Commands use it; the web
// application and its runs hold sessions of their own (hub_session.h).
std::shared_ptr<VantorClient> vantor_client();
void set_vantor_client(std::shared_ptr<VantorClient> client);
// Logs "Reconfiguring Vantor client: ..." and builds a client for the given
// hub, without installing it and without touching the environment.
std::shared_ptr<VantorClient> make_vantor_client(const std::string& base_url,
                                                 std::optional<bool> use_ssl = std::nullopt,
                                                 std::optional<bool> skip_verify = std::nullopt);
// make_vantor_client, then installs the client.
std::shared_ptr<VantorClient> configure_vantor(const std::string& base_url,
                                               std::optional<bool> use_ssl = std::nullopt,
                                               std::optional<bool> skip_verify = std::nullopt);

// The logging request wrapper over the installed client; throws VantorRequestError.
Json fetch_vantor(const std::string& path, const std::string& method = "GET",
                  const RequestOptions& options = {});

// Copy of a JSON value for dumps, masked by the one rule of core/secrets.h
// (password, passphrase, secret, token, credential, API and access keys,
// private keys; any case, any depth).
Json mask_passwords(const Json& value);

// The answer line of the dump: "Response: <text>", or, for text longer than
// `limit` characters, "Response (trimmed to <limit> of <n> chars): <first
// limit characters>…".
std::string response_log_text(const std::string& text, size_t limit = 10000);

}  // namespace qv
