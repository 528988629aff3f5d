/*
 * Runs the sandbox hub inside the calling process. A shared Core holds the sandbox state, the
 * route table and a dispatcher, and is also the HubTransport that clients send through. The
 * constructor loads the seed and installs start-up failure rules under the state mutex. Clients,
 * sessions and schedulers all hold the same Core pointer and so keep it alive. Client requests
 * enter through Core::send and control calls through Core::answer; both turn a URL into a
 * HubRequest for the dispatcher.
 */
#include "sandbox/in_process_hub.h"

#include <stdexcept>

#include "core/errors.h"
#include "core/text.h"
#include "sandbox/dispatcher.h"
#include "sandbox/state.h"

namespace qv::sandbox {
namespace {

// The request target of a URL: what follows scheme and authority ("/" at least).
std::string target_of(const std::string& url) {
  size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  size_t path = url.find('/', start);
  size_t query = url.find('?', start);
  if (path == std::string::npos || (query != std::string::npos && query < path))
    return "/" + (query == std::string::npos ? std::string() : url.substr(query));
  return url.substr(path);
}

std::string authority_of(const std::string& url) {
  size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  size_t end = url.find_first_of("/?#", start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

struct InProcessHub::Core : HubTransport {
  SandboxState state;
  // Declared before dispatcher because members are initialised in declaration order, and the
  // dispatcher is built from state and router.
  Router router = sandbox_router();
  Dispatcher dispatcher;

  explicit Core(int latency_ms) : dispatcher(state, router, latency_ms) {}

  // Like a request that came over HTTP: the Host header and, with a body,
  // its length are there as a client library would send them.
  HubResponse answer(const std::string& method, const std::string& url, KeyValues headers,
                     const std::optional<std::string>& body) {
    // headers is a copy, so the caller's list is unchanged. Host is put first, and Content-Length
    // is added only when a body is given, so a bodiless request has no length header.
    headers.emplace(headers.begin(), "Host", authority_of(url));
    if (body) headers.emplace_back("Content-Length", std::to_string(body->size()));
    HubRequest req = make_hub_request(method, target_of(url), headers, body.value_or(""));
    return dispatcher.handle(req);
  }

  HttpAnswer send(const std::string& method, const std::string& url, const KeyValues& headers,
                  const std::optional<std::string>& body) override {
    HubResponse out = answer(method, url, headers, body);
    // A response marked drop becomes an exception rather than an answer, the way a reset
    // connection reaches a network client.
    if (out.drop) throw std::runtime_error("Connection reset by peer (the sandbox hub dropped the request)");
    HttpAnswer answer{out.status, "", out.body, url};
    for (const auto& [name, value] : out.headers)
      if (to_lower(name) == "retry-after") answer.retry_after = value;
    return answer;
  }
};

InProcessHub::InProcessHub(InProcessHubOptions options)
    : core_(std::make_shared<Core>(options.latency_ms)) {
  std::lock_guard lock(core_->state.mutex);
  core_->state.load(options.seed_path.empty() ? default_seed_path() : options.seed_path);
  try {
    // Any rule that fails to parse aborts construction with qv::Error.
    for (const auto& rule : options.fail_rules) core_->state.rules.push_back(core_->state.parse_rule(rule));
  } catch (const HubError& e) {
    throw Error(std::string("Invalid failure rule: ") + e.what());
  }
}

InProcessHub::~InProcessHub() = default;

std::shared_ptr<HubTransport> InProcessHub::transport() const { return core_; }

std::shared_ptr<VantorClient> InProcessHub::make_client() const {
  return std::make_shared<VantorClient>(kBaseUrl, false, false, core_);
}

HubSession InProcessHub::session(const std::string& user_name) const {
  std::string token;
  {
    // The lock covers only the user check and token issue; building the session makes no request.
    std::lock_guard lock(core_->state.mutex);
    if (!core_->state.find_user(user_name)) throw Error("The sandbox seed has no user " + user_name);
    token = core_->state.issue_token(user_name);
  }
  return session_with_token(token);
}

HubSession InProcessHub::session_with_token(const std::string& token) const {
  return HubSession{make_client(), token};
}

SchedulerSession InProcessHub::scheduler(const std::string& token) const {
  return make_scheduler_session(kBaseUrl, token, false, false, core_);
}

Json InProcessHub::control(const std::string& method, const std::string& path, const Json& body) const {
  std::optional<std::string> text;
  KeyValues headers;
  // A null body means no body at all: no text and no Content-Type header.
  if (!body.is_null()) {
    text = to_json_text(body);
    headers.emplace_back("Content-Type", "application/json");
  }
  // The method is upper-cased for routing, but the error text below keeps the caller's spelling.
  HubResponse out = core_->answer(to_upper(method), std::string(kBaseUrl) + path, headers, text);
  if (out.status / 100 != 2)
    throw Error("Sandbox control " + method + " " + path + " answered " + std::to_string(out.status) + ": " +
                out.body);
  if (out.body.empty()) return nullptr;
  try {
    return parse_json(out.body);
  } catch (const JsonParseError&) {
    // A non-empty body that is not JSON gives a discarded Json value instead of an error.
    return Json(Json::value_t::discarded);
  }
}

Json InProcessHub::journal() const { return control("GET", "/__sandbox/requests"); }

void InProcessHub::clear_journal() const { control("DELETE", "/__sandbox/requests"); }

void InProcessHub::fail(const Json& rule) const { control("POST", "/__sandbox/fail", rule); }

}  // namespace qv::sandbox
