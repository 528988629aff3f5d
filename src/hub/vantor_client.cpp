/*
 * Sends hub requests over HTTP with libcurl, or through an injected transport, and wraps them in
 * logging. exchange() builds the URL, headers and body. It passes them to send_with_curl, whose
 * pooled easy handles share cookies, DNS, TLS sessions and connections through one share handle,
 * or to send_with_transport, which keeps its own cookie jar. request() turns error statuses into
 * HttpError and parses the body, and fetch_through() adds the debug dump and rethrows as
 * VantorRequestError. The process-wide client sits behind a mutex and is swapped as a shared
 * pointer, so calls in flight keep the client they started with.
 */
#include "hub/vantor_client.h"

#include "hub/hub_session.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>

#include "core/limits.h"
#include "core/secrets.h"
#include "core/text.h"
#include "log/log.h"

namespace qv {
namespace {

std::once_flag g_curl_init;

void ensure_curl_initialised() {
  // curl_global_init must run before any handle is made; call_once runs it only for the first
  // client built, even when clients are built on several threads.
  std::call_once(g_curl_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Python-style text for an optional flag: "None" when absent, else py_bool's text.
std::string py_opt_bool(std::optional<bool> v) { return v ? py_bool(*v) : "None"; }

// Reason phrases used when the status line carried none, as with HTTP/2. An unlisted status gives
// "", so 418 reads "418 Client Error:  for url: ...".
std::string standard_reason(long status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

// The match ignores case, so a caller's "content-type" or "accept-encoding" keeps exchange() from
// adding its defaults.
bool header_given(const KeyValues& headers, std::string_view name) {
  for (auto& [k, v] : headers)
    if (equals_ci(k, name)) return true;
  return false;
}

// Headers whose values are credentials and never reach a log line.
bool is_secret_header(std::string_view name) {
  return equals_ci(name, "Authorization") || equals_ci(name, "Proxy-Authorization") ||
         equals_ci(name, "Cookie") || is_secret_key(name);
}

// The headers as a map-like text for log lines, credentials masked.
std::string headers_for_log(const KeyValues& headers) {
  // Keeps the headers' order; a Cookie header's value, for example, is replaced by kMaskedValue.
  std::string out = "{";
  for (size_t i = 0; i < headers.size(); ++i) {
    if (i) out += ", ";
    out += "'" + headers[i].first + "': '" +
           (is_secret_header(headers[i].first) ? std::string(kMaskedValue) : headers[i].second) + "'";
  }
  return out + "}";
}

// The host part of a normalised URL ("scheme://[user@]host[:port][/path]").
std::string url_host(const std::string& url) {
  size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (size_t at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  std::string host;
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    host = authority.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  host = to_lower(host);
  return host.empty() ? "localhost" : host;
}

// Appends every chunk to the body string; returning the full byte count tells curl that all of it
// was taken, and any other count would abort the transfer.
size_t write_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// What is kept of the answer's header lines.
struct HeaderFields {
  std::string reason;       // reason phrase of the last status line (after redirects)
  std::string retry_after;  // Retry-After of the last answer
};

size_t read_header(char* data, size_t size, size_t count, void* user) {
  std::string_view line(data, size * count);
  auto* fields = static_cast<HeaderFields*>(user);
  // Each status line starts a new answer (after a redirect or an interim reply), so both fields
  // reset. The reason is the text after the second space: "HTTP/1.1 404 Not Found" gives "Not
  // Found", while "HTTP/2 404" has no second space and leaves it empty.
  if (line.size() > 5 && line.substr(0, 5) == "HTTP/") {
    fields->reason.clear();
    fields->retry_after.clear();
    size_t sp1 = line.find(' ');
    if (sp1 != std::string_view::npos) {
      size_t sp2 = line.find(' ', sp1 + 1);
      if (sp2 != std::string_view::npos) fields->reason = trim(line.substr(sp2 + 1));
    }
  } else if (const size_t colon = line.find(':');
             colon != std::string_view::npos && to_lower(trim(line.substr(0, colon))) == "retry-after") {
    // Header names match in any case; the value is kept as trimmed text, not parsed.
    fields->retry_after = trim(line.substr(colon + 1));
  }
  return size * count;
}

// Keys and values are both encoded and joined with "&" in the given order; duplicate keys are
// kept.
std::string build_query(const KeyValues& params) {
  std::string q;
  for (auto& [k, v] : params) {
    if (!q.empty()) q += '&';
    q += url_encode_query(k) + "=" + url_encode_query(v);
  }
  return q;
}

}  // namespace

// One HTTP session: a share handle (cookies, DNS, TLS sessions, connections)
// used by a pool of easy handles, so that requests from several threads reuse
// connections and see the same cookie jar.
struct VantorClient::Impl {
  // Attached to every pooled handle through CURLOPT_SHARE.
  CURLSH* share = nullptr;
  // One mutex per kind of shared data, indexed by curl_lock_data, so cookie access does not wait
  // on DNS or connection access.
  std::mutex locks[CURL_LOCK_DATA_LAST];
  std::mutex pool_mu;
  // Handles returned after a request, reused before new ones are made.
  std::vector<CURL*> idle;
  // Lower-cased host of base_url_, used as the domain of the qv-auth cookie.
  std::string host;
  // The cookie jar of a client with a transport (curl keeps its own).
  std::mutex jar_mu;
  // Name to value; only send_with_transport reads and writes it.
  std::map<std::string, std::string> jar;

  // curl calls these around each access to shared data. The access kind is ignored, so shared and
  // exclusive requests both take the mutex exclusively.
  static void lock_cb(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks[data].lock();
  }
  static void unlock_cb(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->locks[data].unlock();
  }

  // The callbacks get this Impl as user data, so its address must stay fixed; it lives behind the
  // client's unique_ptr.
  Impl() {
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lock_cb);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock_cb);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  }

  ~Impl() {
    // The easy handles are cleaned up first, because a share still in use by handles cannot be
    // cleaned up.
    for (CURL* h : idle) curl_easy_cleanup(h);
    curl_share_cleanup(share);
  }

  // Takes the most recently returned handle first. curl_easy_reset clears the previous request's
  // options while keeping its caches, so send_with_curl sets every option again. A failed
  // curl_easy_init throws.
  CURL* take() {
    {
      std::lock_guard<std::mutex> lock(pool_mu);
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        curl_easy_reset(h);
        return h;
      }
    }
    CURL* h = curl_easy_init();
    if (!h) throw Error("Could not create an HTTP request handle");
    return h;
  }

  // The pool has no cap: it grows to the largest number of requests that ran at once.
  void give_back(CURL* h) {
    std::lock_guard<std::mutex> lock(pool_mu);
    idle.push_back(h);
  }
};

std::string normalize_base_url(const std::string& url, bool use_ssl) {
  std::string u = url.find("://") == std::string::npos ? "http://" + url : url;
  size_t sep = u.find("://");
  std::string scheme = to_lower(u.substr(0, sep));
  std::string rest = u.substr(sep + 3);
  if (scheme.empty()) scheme = "http";
  if (use_ssl && scheme == "http") scheme = "https";
  // Paths are appended as "/...": a trailing slash would double it.
  while (!rest.empty() && rest.back() == '/') rest.pop_back();
  return scheme + "://" + rest;
}

VantorClient::VantorClient(const std::string& base_url, std::optional<bool> use_ssl,
                           std::optional<bool> skip_verify, std::shared_ptr<HubTransport> transport)
    : transport_(std::move(transport)) {
  ensure_curl_initialised();
  // Explicit arguments win over the SSL_ENABLED and SSL_SKIP_VERIFY flags.
  bool ssl = use_ssl.value_or(env_flag("SSL_ENABLED"));
  bool skip = skip_verify.value_or(env_flag("SSL_SKIP_VERIFY"));
  std::string prefixed = base_url.find("://") == std::string::npos ? "http://" + base_url : base_url;
  // plain is the URL without the https upgrade; if it differs, SSL changed the scheme and the
  // change is logged with credentials stripped from both URLs.
  std::string plain = normalize_base_url(prefixed, false);
  base_url_ = normalize_base_url(prefixed, ssl);
  if (base_url_ != plain)
    log_info("SSL enabled: Changed Vantor URL from " + strip_url_userinfo(prefixed) + " to " +
             strip_url_userinfo(base_url_));
  use_ssl_ = ssl;
  verify_ssl_ = !skip;
  log_info(std::string("Initializing VantorClient with: URL=") + strip_url_userinfo(base_url_) +
           ", SSL=" + py_bool(use_ssl_) + ", verify=" + py_bool(verify_ssl_));
  // Built even with a transport, since send_with_transport keeps its cookie jar here.
  impl_ = std::make_unique<Impl>();
  impl_->host = url_host(base_url_);
}

VantorClient::~VantorClient() = default;

// Called only for statuses of 400 or more; anything below 500 counts as a client error. For
// example, 503 with no reason gives "503 Server Error: Service Unavailable for url: <url without
// userinfo>".
std::string http_status_text(const HttpAnswer& answer) {
  std::string reason = answer.reason.empty() ? standard_reason(answer.status) : answer.reason;
  std::string kind = answer.status < 500 ? "Client Error" : "Server Error";
  return std::to_string(answer.status) + " " + kind + ": " + reason +
         " for url: " + strip_url_userinfo(answer.final_url);
}

HttpAnswer VantorClient::exchange(const std::string& path, const std::string& method,
                                  const RequestOptions& options) const {
  // The method is upper-cased, so "get" is accepted; any other method throws before anything is
  // sent.
  const std::string m = to_upper(method);
  if (m != "GET" && m != "POST" && m != "PUT" && m != "PATCH" && m != "DELETE")
    throw Error("Unsupported HTTP method: " + method);

  std::string url = base_url_ + path;
  // "&" is used when the path already has a query: path "/jobs?x=1" with params {a: b} gives
  // "/jobs?x=1&a=b".
  if (!options.params.empty())
    url += (path.find('?') == std::string::npos ? "?" : "&") + build_query(options.params);

  KeyValues headers = options.headers;
  // The token is sent twice: here as a Bearer header, and as the qv-auth cookie that each sender
  // sets.
  if (options.token) headers.emplace_back("Authorization", "Bearer " + *options.token);
  // identity asks for an uncompressed body, because the body is stored as received and curl is not
  // asked to decode it.
  if (!header_given(headers, "Accept-Encoding")) headers.emplace_back("Accept-Encoding", "identity");

  // The body to send, if any, and whether it is raw bytes.
  std::optional<std::string> payload;
  bool raw = false;
  // Body rules: GET never sends one, and raw bytes win over JSON. A DELETE without a body sends
  // none, while POST, PUT and PATCH without a body send an empty one with a JSON content type.
  if (m != "GET") {
    if (options.raw_body) {
      payload = *options.raw_body;
      raw = true;
      // An empty Content-Type marks the header as not to be sent. curl gets "Content-Type:", which
      // removes its default form type, and the transport path leaves the header out.
      if (!header_given(headers, "Content-Type")) headers.emplace_back("Content-Type", "");
    } else if (options.body || m != "DELETE") {
      if (!header_given(headers, "Content-Type")) headers.emplace_back("Content-Type", "application/json");
      payload = options.body ? to_json_text(*options.body) : std::string();
    }
  }
  // The log leaves out the empty Content-Type marker, so only headers actually sent appear.
  if (raw && m == "PUT") {
    KeyValues shown;
    for (auto& h : headers)
      if (!(equals_ci(h.first, "Content-Type") && h.second.empty())) shown.push_back(h);
    log_debug("Sending binary PUT: " + std::to_string(payload->size()) + " bytes, headers: " +
              headers_for_log(shown));
  }

  // Both senders throw HttpError with status 0 when no answer came; any status that did come is
  // returned here unchecked.
  HttpAnswer answer = transport_ ? send_with_transport(m, url, headers, payload, options)
                                 : send_with_curl(m, url, headers, payload, options);
  if (raw && m == "PUT") log_debug("Binary PUT response status: " + std::to_string(answer.status));
  return answer;
}

// Hands the request to the transport; the cookie jar is kept here, as curl
// keeps it for network clients. A header with an empty value is one the
// client asked not to send.
HttpAnswer VantorClient::send_with_transport(const std::string& m, const std::string& url, KeyValues headers,
                                             const std::optional<std::string>& payload,
                                             const RequestOptions& options) const {
  std::string cookies;
  {
    std::lock_guard<std::mutex> lock(impl_->jar_mu);
    // The token is stored in the jar, so it keeps being sent on later calls that carry no token,
    // as the curl cookie engine does.
    if (options.token) impl_->jar["qv-auth"] = *options.token;
    // Joined as "a=1; qv-auth=t", in name order.
    for (auto& [name, value] : impl_->jar) cookies += (cookies.empty() ? "" : "; ") + name + "=" + value;
  }
  KeyValues sent;
  // Drops empty-valued headers; moving them out is fine because headers is this call's own copy.
  for (auto& h : headers)
    if (!h.second.empty()) sent.push_back(std::move(h));
  if (!cookies.empty()) sent.emplace_back("Cookie", cookies);
  try {
    HttpAnswer answer = transport_->send(m, url, sent, payload);
    // A transport may leave final_url empty; the request URL is used then.
    if (answer.final_url.empty()) answer.final_url = url;
    return answer;
  } catch (const HttpError&) {
    throw;
  } catch (const std::exception& e) {
    // Any other exception becomes HttpError with status 0 and the request URL, the same shape the
    // curl path throws.
    throw HttpError(e.what(), 0, "", url, "");
  }
}

HttpAnswer VantorClient::send_with_curl(const std::string& m, const std::string& url, const KeyValues& headers,
                                        const std::optional<std::string>& payload,
                                        const RequestOptions& options) const {
  // The Return guard puts the handle back in the pool on every exit, including the throw after a
  // curl failure.
  CURL* h = impl_->take();
  struct Return {
    Impl* impl;
    CURL* h;
    ~Return() { impl->give_back(h); }
  } give_back{impl_.get(), h};

  // Set on every request because take() reset the handle's options; the share lets cookies and
  // connections carry over between handles.
  curl_easy_setopt(h, CURLOPT_SHARE, impl_->share);
  // An empty file name turns on curl's cookie engine without reading a file.
  curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
  curl_easy_setopt(h, CURLOPT_MAXCONNECTS, limits::kHubConnectionCache);
  // Keeps curl from using signals for timeouts, which matters with several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Redirects are followed, up to 30; the URL that finally answered is read back after the
  // transfer.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 30L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, verify_ssl_ ? 1L : 0L);
  // With verification on, 2 makes curl check that the certificate names the host.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, verify_ssl_ ? 2L : 0L);
  if (options.timeout_seconds > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT, options.timeout_seconds);
  if (options.token) {
    // Netscape cookie line: the host called, exact match, path "/".
    std::string cookie = impl_->host + "\tFALSE\t/\tFALSE\t0\tqv-auth\t" + *options.token;
    // Written into the shared cookie store, so later requests on any pooled handle send it too.
    curl_easy_setopt(h, CURLOPT_COOKIELIST, cookie.c_str());
  }

  // With a payload, POSTFIELDS sends it with its exact size, so bytes with zeros pass, and
  // CUSTOMREQUEST renames the method for PUT, PATCH or DELETE. curl does not copy POSTFIELDS, so
  // payload must outlive curl_easy_perform, which it does as a parameter.
  if (m == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (payload) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload->data());
    if (m != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
  } else {
    // Reached only by a DELETE with no body.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
  }

  curl_slist* header_list = nullptr;
  for (auto& [k, v] : headers) {
    // "Name:" removes a header curl would add; "Name;" sends it empty.
    std::string line = v.empty() ? k + ":" : k + ": " + v;
    header_list = curl_slist_append(header_list, line.c_str());
  }
  // curl's own "Expect: 100-continue" would delay large uploads.
  header_list = curl_slist_append(header_list, "Expect:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list);

  std::string body;
  HeaderFields fields;
  // errbuf lives on this call's stack; the handle's pointer to it is cleared after the transfer.
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &write_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &read_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &fields);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);

  CURLcode rc = curl_easy_perform(h);
  // The header list and errbuf die with this call, so the handle's pointers to them are cleared
  // before it returns to the pool.
  curl_slist_free_all(header_list);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);

  if (rc != CURLE_OK) {
    // curl's detailed message when it wrote one, else the generic text for the code.
    std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    throw HttpError(text, 0, "", url, "");
  }
  HttpAnswer answer;
  answer.final_url = url;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
  char* eff = nullptr;
  // After redirects, the effective URL replaces the request URL.
  if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff) answer.final_url = eff;
  answer.reason = std::move(fields.reason);
  answer.retry_after = std::move(fields.retry_after);
  answer.body = std::move(body);
  return answer;
}

Json VantorClient::request(const std::string& path, const std::string& method,
                           const RequestOptions& options) const {
  // A failure comes either from exchange (no answer) or from the status; both paths log and
  // rethrow an HttpError.
  std::optional<HttpError> failure;
  HttpAnswer answer;
  try {
    answer = exchange(path, method, options);
  } catch (const HttpError& e) {
    failure = e;
  }
  if (!failure && answer.status >= 400) {
    std::string reason = answer.reason.empty() ? standard_reason(answer.status) : answer.reason;
    failure.emplace(http_status_text(answer), static_cast<int>(answer.status), reason, answer.final_url,
                    answer.body);
    failure->retry_after = answer.retry_after;
  }

  if (failure) {
    const HttpError& e = *failure;
    // Log level by case: listed expected statuses at info, 401 at warning, everything else at
    // error, with masked bodies. Every case still throws.
    if (e.has_response() && options.expected_error_statuses.count(e.status)) {
      log_info(std::string("Vantor API request returned expected status: ") + e.what());
      log_info("Status code: " + std::to_string(e.status));
      log_info("Response: " + masked_body_text(e.body));
    } else if (e.has_response() && e.status == 401) {
      log_warning(std::string("Vantor API request failed: ") + e.what());
      log_warning("Status code: " + std::to_string(e.status));
      log_warning("Response: " + masked_body_text(e.body));
    } else {
      log_error(std::string("Vantor API request failed: ") + e.what());
      if (e.has_response()) {
        log_error("Status code: " + std::to_string(e.status));
        log_error("Response: " + masked_body_text(e.body));
      }
    }
    // Throws a copy of the stored error.
    throw e;
  }

  const std::string& body = answer.body;
  // An empty body returns Json("") without any parsing.
  if (body.empty()) return Json("");
  try {
    // read_answer, when set, replaces parse_json, and only for successful, non-empty bodies.
    return options.read_answer ? options.read_answer(body) : parse_json(body);
  } catch (const JsonParseError& e) {
    // Text that is not JSON is the answer as it is; JSON nested too deep to be
    // handled safely is a failure of the call.
    if (e.too_deep) throw Error(std::string("Unreadable answer from the hub: ") + e.what());
    return Json(body);
  }
}

// ---------------------------------------------------------------------------
// The installed client.

namespace {
std::mutex g_client_mu;
std::shared_ptr<VantorClient> g_client;
}  // namespace

// Two threads may both build a client here; the first to install it wins and the other is dropped,
// so the construction log can appear twice.
std::shared_ptr<VantorClient> vantor_client() {
  {
    std::lock_guard<std::mutex> lock(g_client_mu);
    if (g_client) return g_client;
  }
  // Built outside the lock: construction logs.
  auto built = std::make_shared<VantorClient>(get_env("VANTOR_URL").value_or("https://localhost:1717"));
  std::lock_guard<std::mutex> lock(g_client_mu);
  if (!g_client) g_client = built;
  return g_client;
}

void set_vantor_client(std::shared_ptr<VantorClient> client) {
  std::shared_ptr<VantorClient> old;
  {
    std::lock_guard<std::mutex> lock(g_client_mu);
    old = std::move(g_client);
    g_client = std::move(client);
  }
  // `old` is released here, outside the lock; calls still using it keep it alive.
}

std::shared_ptr<VantorClient> make_vantor_client(const std::string& base_url, std::optional<bool> use_ssl,
                                                 std::optional<bool> skip_verify) {
  // Credentials in the URL never reach the log; absent options print as None.
  log_info("Reconfiguring Vantor client: base_url=" + strip_url_userinfo(base_url) +
           ", use_ssl=" + py_opt_bool(use_ssl) + ", skip_verify=" + py_opt_bool(skip_verify));
  return std::make_shared<VantorClient>(base_url, use_ssl, skip_verify);
}

std::shared_ptr<VantorClient> configure_vantor(const std::string& base_url, std::optional<bool> use_ssl,
                                               std::optional<bool> skip_verify) {
  // The built client is both installed and returned.
  auto client = make_vantor_client(base_url, use_ssl, skip_verify);
  set_vantor_client(client);
  return client;
}

// ---------------------------------------------------------------------------
// The logging wrapper.

Json mask_passwords(const Json& value) { return mask_secrets(value); }

namespace {

// Rules that frame each dump block.
const std::string kRule80(80, '=');
const std::string kRule40(40, '-');

// A JSON value as dump text: maps and lists indented, text as it is.
std::string dump_text(const Json& value) {
  // Text values print as they are, unmasked; maps and lists go through masking.
  if (value.is_string()) return value.get<std::string>();
  return masked_json_pretty(value);
}

// Number of code points in UTF-8 text, and the byte length of the first n.
size_t utf8_length(std::string_view s) {
  // Counts bytes that are not continuation bytes (10xxxxxx): "é" is two bytes but one code point.
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}
// Byte offset of the lead byte of code point number code_points. For "aéb" with 2, the lead bytes
// sit at 0, 1 and 3, and the third one returns 3, which is the end of "aé".
size_t utf8_prefix_bytes(std::string_view s, size_t code_points) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (n == code_points) return i;
      ++n;
    }
  }
  return s.size();
}

void log_request_dump(const std::string& method, const std::string& path, const RequestOptions& o) {
  // Debug records below the logger's level are dropped: skip building them.
  if (log_level() > LogLevel::Debug) return;
  log_debug("\n" + kRule80);
  log_debug("[API REQUEST] " + method + " " + path);
  if (!o.params.empty()) {
    log_debug("\nQuery Parameters:");
    // Params are masked by key name, headers by header name; the token travels in options.token,
    // not in headers, so it is never dumped.
    for (auto& [k, v] : o.params) log_debug("  " + k + ": " + (is_secret_key(k) ? kMaskedValue : v));
  }
  if (!o.headers.empty()) {
    log_debug("\nCustom Headers:");
    for (auto& [k, v] : o.headers) log_debug("  " + k + ": " + (is_secret_header(k) ? kMaskedValue : v));
  }
  // Raw bodies show only their size.
  if (o.raw_body) {
    log_debug("\nRequest Body:");
    log_debug("<binary payload: " + std::to_string(o.raw_body->size()) + " bytes>");
  } else if (o.body) {
    log_debug("\nRequest Body:");
    // A body that cannot be dumped leaves a note instead of failing the request.
    try {
      log_debug(dump_text(*o.body));
    } catch (const std::exception& e) {
      log_debug(std::string("<Unable to serialize request body: ") + e.what() + ">");
    }
  }
  log_debug(kRule40);
}

}  // namespace

// Counts code points, not bytes, and cuts on a code-point boundary. With limit 3, "abcdef" gives
// "Response (trimmed to 3 of 6 chars): abc" followed by the marker.
std::string response_log_text(const std::string& text, size_t limit) {
  size_t length = utf8_length(text);
  if (length <= limit) return "Response: " + text;
  return "Response (trimmed to " + std::to_string(limit) + " of " + std::to_string(length) +
         " chars): " + text.substr(0, utf8_prefix_bytes(text, limit)) + "\xE2\x80\xA6";
}

namespace {

Json fetch_through(const VantorClient* client, const std::string& path, const std::string& method,
                   const RequestOptions& options) {
  // Upper-cased only for log lines; request() gets the method as the caller gave it.
  const std::string m = to_upper(method);
  log_request_dump(m, path, options);
  auto started = std::chrono::steady_clock::now();
  try {
    Json answer = client->request(path, method, options);
    // Below debug level the answer is returned without timing or dump work.
    if (log_level() > LogLevel::Debug) return answer;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char buf[64];
    std::snprintf(buf, sizeof buf, "Request completed in %.3fs", seconds);
    log_debug(buf);
    log_debug("[RESPONSE] " + m + " " + path);
    std::string text;
    try {
      text = dump_text(answer);
    } catch (const std::exception& e) {
      text = std::string("<unable to serialize response: ") + e.what() + ">";
    }
    log_debug(response_log_text(text, 10000));
    log_debug(kRule80 + "\n");
    return answer;
  } catch (const std::exception& e) {
    const auto* http = dynamic_cast<const HttpError*>(&e);
    // Only an HttpError with an answer whose status is listed counts as expected; other
    // exceptions, such as an unsupported method or a too-deep answer, are logged as errors.
    bool expected = http && http->has_response() && !options.expected_error_statuses.empty() &&
                    options.expected_error_statuses.count(http->status);
    if (expected)
      log_info(std::string("API request returned expected status: ") + e.what());
    else
      log_error(std::string("API request failed: ") + e.what());
    std::string appended;
    if (http && http->has_response()) {
      // The hub's error body: masked when it is JSON, as it came otherwise
      // (also when it nests too deep to be read).
      std::optional<Json> parsed;
      try {
        parsed = parse_json(http->body);
      } catch (const JsonParseError&) {
      }
      // Pretty masked text goes to the log line, and compact masked text is appended to the error
      // message.
      std::string shown = parsed ? masked_json_pretty(*parsed) : http->body;
      if (expected)
        log_info("Response: " + shown);
      else
        log_error("Error response: " + shown);
      if (!http->body.empty())
        appended = " | Response: " + (parsed ? masked_json_text(*parsed) : http->body);
    }
    log_debug(kRule80 + "\n");
    // Every failure leaves as VantorRequestError, with the HttpError's status and body or with 0
    // and "". For example: "Vantor request GET /users failed: 404 Client Error: ... | Response:
    // {...}".
    VantorRequestError failed("Vantor request " + m + " " + path + " failed: " + e.what() + appended,
                              http ? http->status : 0, http ? http->body : std::string());
    // Retry-After is carried over for callers that wait before retrying.
    if (http) failed.retry_after = http->retry_after;
    throw failed;
  }
}

}  // namespace

Json fetch_vantor(const std::string& path, const std::string& method, const RequestOptions& options) {
  // Holding the shared pointer keeps this client alive for the whole call, even if
  // set_vantor_client swaps it meanwhile.
  auto client = vantor_client();
  return fetch_through(client.get(), path, method, options);
}

HubSession installed_hub_session(const std::string& token) { return HubSession{vantor_client(), token}; }

Json fetch_vantor(const HubSession& hub, const std::string& path, const std::string& method,
                  RequestOptions options) {
  // A session without a client throws before any logging.
  if (!hub.client) throw Error("Not connected to a hub");
  // Read-only sessions refuse every method but GET with ChangeRefused, before the request is
  // dumped or sent.
  if (hub.read_only && method != "GET")
    throw ChangeRefused("A plan changes nothing in the hub: " + method + " " + path + " was not sent");
  // options is a copy, so the session token fills it only for this call, and only when the caller
  // gave none.
  if (!options.token && !hub.token.empty()) options.token = hub.token;
  return fetch_through(hub.client.get(), path, method, options);
}

}  // namespace qv
