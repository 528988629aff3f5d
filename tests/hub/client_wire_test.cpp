// The hub client on the wire, against the sandbox hub running as a separate
// process: what each kind of request carries, how answers and failures come
// back, and concurrent use of one client while the installed client changes.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "core/errors.h"
#include "core/text.h"
#include "hub/agent_catalog.h"
#include "hub/hub_operations.h"
#include "hub/vantor_client.h"
#include "log/log.h"
#include "support/sandbox_process.h"

using qv::Json;
using qv::test::SandboxProcess;

namespace {

// Pipeline id the sandbox hub serves: the config, certificate and classification tests build their
// paths from it, and the list test expects it as the third pipeline.
const char* kShop = "7f3c1a20-shop-0003";

// Every message logged (any thread) while alive, with its level.
struct ThreadMessages {
  // Guards lines, because the handler can be called from any thread, including the workers of the
  // concurrency test.
  std::mutex mu;
  // Each entry is a level and the message with the logger's leading fields cut off.
  std::vector<std::pair<qv::LogLevel, std::string>> lines;
  // Handle from add_log_handler, kept so the destructor can remove exactly this handler.
  int id;
  // The logger is obtained before the handler is added to it.
  ThreadMessages() {
    qv::get_logger();
    // Keeps only what follows the second " - " separator, so a line "A - B - Uploading ..." is
    // stored as "Uploading ..." and has() can compare whole messages exactly.
    id = qv::add_log_handler([this](qv::LogLevel l, const std::string& line) {
      size_t first = line.find(" - ");
      size_t second = line.find(" - ", first + 3);
      std::lock_guard<std::mutex> lock(mu);
      lines.emplace_back(l, line.substr(second + 3));
    });
  }
  // Removing the handler here matters: it captures this, and the logger outlives each test's
  // ThreadMessages.
  ~ThreadMessages() { qv::remove_log_handler(id); }
  // Renders one "LEVEL: message" line per entry, such as "DEBUG: Response: {...}". Tests search
  // this text for fragments and print it when an expectation fails.
  std::string all() {
    std::lock_guard<std::mutex> lock(mu);
    std::string out;
    for (auto& [l, m] : lines) out += std::string(qv::level_name(l)) + ": " + m + "\n";
    return out;
  }
  // Relies on LogLevel being ordered by severity, so passing Warning counts warnings and
  // everything above them.
  int count_at_or_above(qv::LogLevel level) {
    std::lock_guard<std::mutex> lock(mu);
    int n = 0;
    for (auto& [l, m] : lines) n += l >= level;
    return n;
  }
  // True only when the level matches and the stripped message is equal to the whole of the given
  // text.
  bool has(qv::LogLevel level, const std::string& message) {
    std::lock_guard<std::mutex> lock(mu);
    for (auto& [l, m] : lines)
      if (l == level && m == message) return true;
    return false;
  }
};

// One sandbox hub process and one login token serve the whole suite. They are made once in
// SetUpTestSuite and freed in TearDownTestSuite, so the tests share the hub's data and must leave
// it as they found it.
class HubWire : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    hub = new SandboxProcess();
    token = new std::string(hub->login_token());
  }
  static void TearDownTestSuite() {
    delete hub;
    delete token;
    hub = nullptr;
  }
  // Removes the failure rules and journal entries left by the previous test, and installs a fresh
  // client, so each test sees only its own calls and no injected faults.
  void SetUp() override {
    hub->control("DELETE", "/__sandbox/fail");
    hub->clear_journal();
    qv::set_vantor_client(std::make_shared<qv::VantorClient>(hub->base_url(), false, false));
  }
  // The journal entries of hub calls (the control API is not journaled).
  Json last_request() {
    // The journal lists calls oldest first, so back() is the latest one. When it is empty the test
    // records a failure and gets an empty object to index instead.
    Json j = hub->journal();
    EXPECT_FALSE(j.empty());
    return j.empty() ? Json::object() : j.back();
  }
  // Options that carry only the suite's token. The client sends it both as a bearer header and as
  // the qv-auth cookie.
  qv::RequestOptions with_token() {
    qv::RequestOptions o;
    o.token = *token;
    return o;
  }
  static SandboxProcess* hub;
  static std::string* token;
};
SandboxProcess* HubWire::hub = nullptr;
std::string* HubWire::token = nullptr;

}  // namespace

TEST_F(HubWire, BearerCookieAndIdentityEncoding) {
  // Both spellings of the loopback host must give the same headers. Each pass installs a client
  // for its host and starts from an empty journal.
  for (std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    hub->clear_journal();
    std::string url = "http://" + host + ":" + std::to_string(hub->port());
    qv::set_vantor_client(std::make_shared<qv::VantorClient>(url, false, false));
    Json answer = qv::fetch_vantor("/pipelines", "GET", with_token());
    ASSERT_TRUE(answer.is_array());
    Json req = last_request();
    EXPECT_EQ(req["method"], "GET");
    EXPECT_EQ(req["path"], "/pipelines");
    EXPECT_EQ(req["headers"]["authorization"], "Bearer " + *token);
    // When the caller gives no Accept-Encoding, the client asks for identity, so answers arrive
    // uncompressed.
    EXPECT_EQ(req["headers"]["accept-encoding"], "identity");
    EXPECT_EQ(req["cookies"]["qv-auth"], *token);
    // A GET without a body carries no content-type.
    EXPECT_FALSE(req["headers"].contains("content-type"));
  }
}

// A caller's Accept-Encoding replaces the identity default, and extra headers pass through. The
// last check shows that the client's own headers are not added to the caller's map, which still
// holds exactly two entries.
TEST_F(HubWire, CallerHeadersAreKeptAndNotChanged) {
  qv::RequestOptions o = with_token();
  o.headers = {{"Accept-Encoding", "gzip"}, {"X-Request-Id", "r-1"}};
  qv::fetch_vantor("/pipelines", "GET", o);
  Json req = last_request();
  EXPECT_EQ(req["headers"]["accept-encoding"], "gzip");
  EXPECT_EQ(req["headers"]["x-request-id"], "r-1");
  EXPECT_EQ(o.headers.size(), 2u);
}

TEST_F(HubWire, QueryParametersArePercentEncoded) {
  qv::RequestOptions o = with_token();
  // The note holds a space, &, =, / and a non-ASCII letter. It reaches the hub intact only if each
  // of these is percent-encoded in the query string.
  o.params = {{"include_secrets", "true"}, {"note", "a b&c=d/é"}};
  qv::fetch_vantor(std::string("/pipelines/") + kShop + "/config", "GET", o);
  Json req = last_request();
  EXPECT_EQ(req["query"]["include_secrets"], "true");
  EXPECT_EQ(req["query"]["note"], "a b&c=d/é");
}

// PUT, POST and PATCH carry application/json even with no body, while DELETE carries it only when
// a body is given. raw_body is the exact bytes sent: compact JSON without spaces, non-ASCII text
// as is, or nothing at all.
TEST_F(HubWire, BodiesByMethod) {
  struct Case {
    const char* method;
    std::optional<Json> body;
    std::optional<std::string> content_type;  // nullopt: no such header
    std::string raw_body;
  };
  Json entities = {{"entitiesId", Json::array({"e-1", "e-2"})}};
  std::vector<Case> cases = {
      {"PUT", Json{{"a", 1}}, "application/json", R"({"a":1})"},
      {"PUT", std::nullopt, "application/json", ""},
      {"POST", std::nullopt, "application/json", ""},
      {"PATCH", Json::array({1, "ü"}), "application/json", R"([1,"ü"])"},
      {"DELETE", entities, "application/json", R"({"entitiesId":["e-1","e-2"]})"},
      {"DELETE", std::nullopt, std::nullopt, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + (c.body ? c.body->dump() : "<none>"));
    hub->clear_journal();
    qv::RequestOptions o = with_token();
    o.body = c.body;
    // The path need not exist: the journal keeps what was sent.
    try {
      // The unknown path makes the hub answer with an error status, which the client throws as
      // VantorRequestError. The request is journaled all the same.
      qv::fetch_vantor("/wire/check", c.method, o);
    } catch (const qv::VantorRequestError&) {
    }
    Json req = last_request();
    EXPECT_EQ(req["method"], c.method);
    if (c.content_type)
      EXPECT_EQ(req["headers"].value("content-type", "<none>"), *c.content_type);
    else
      EXPECT_FALSE(req["headers"].contains("content-type")) << req.dump();
    EXPECT_EQ(req.value("rawBody", ""), c.raw_body);
  }
}

TEST_F(HubWire, CertificateUploadSendsRawBytesWithoutContentType) {
  ThreadMessages log;
  // The explicit length of 35 keeps the zero byte, which would otherwise end the literal. The 35
  // bytes cover everything but the final newline, and the log lines below report that count.
  std::string bytes("-----BEGIN CERTIFICATE-----\n\x00\xff\x10 raw\n", 35);
  qv::upload_agent_certificate(qv::installed_hub_session(*token), kShop, "agt-shop-mysql-src", "trust store/x", bytes, "pem");
  Json req = last_request();
  EXPECT_EQ(req["method"], "PUT");
  // The certificate name becomes a single path segment: the space is sent as %20 and the slash as
  // %2F, so "trust store/x" does not add a path level.
  EXPECT_EQ(req["path"], std::string("/pipelines/") + kShop + "/agents/agt-shop-mysql-src/config/certificate/trust%20store%2Fx");
  EXPECT_EQ(req["headers"]["certificate-ext"], "pem");
  // The file type goes only in the Certificate-Ext header. The raw bytes carry no content-type.
  EXPECT_FALSE(req["headers"].contains("content-type")) << req["headers"].dump();
  // The journal reports a binary body as base64, so the check compares it with the base64 of the
  // same 35 bytes.
  EXPECT_EQ(req.value("rawBodyBase64", ""), qv::base64_encode(bytes));
  EXPECT_EQ(req["headers"]["authorization"], "Bearer " + *token);

  // A certificate type the hub's routes do not take fails, and is reported.
  hub->clear_journal();
  std::string agent = "agt-shop-mysql-src";
  // The sandbox has no such pipeline and answers 404. The error reaches the caller and is also
  // logged at ERROR, as checked below.
  EXPECT_THROW(qv::upload_agent_certificate(qv::installed_hub_session(*token), "no-such-pipeline", agent, "truststore", "x", "crt"),
               qv::VantorRequestError);

  EXPECT_TRUE(log.has(qv::LogLevel::Info, std::string("Uploading trust store/x certificate for agent agt-shop-mysql-src "
                                                      "in pipeline ") +
                                              kShop + " (35 bytes, ext: pem)"))
      << log.all();
  EXPECT_TRUE(log.has(qv::LogLevel::Info, "Certificate upload successful for agent agt-shop-mysql-src")) << log.all();
  // At debug level, the body is logged only as its size, never its bytes.
  EXPECT_TRUE(log.has(qv::LogLevel::Debug, "<binary payload: 35 bytes>")) << log.all();
  EXPECT_TRUE(log.has(qv::LogLevel::Debug, "Binary PUT response status: 200")) << log.all();
  std::string all = log.all();
  EXPECT_NE(all.find("DEBUG: Sending binary PUT: 35 bytes, headers: {"), std::string::npos) << all;
  // The headers are logged in quoted key: value form, so the check looks only for the
  // Certificate-Ext pair.
  EXPECT_NE(all.find("'Certificate-Ext': 'pem'"), std::string::npos) << all;
  EXPECT_NE(all.find("ERROR: Certificate upload failed for agent agt-shop-mysql-src in pipeline no-such-pipeline: "
                     "Vantor request PUT /pipelines/no-such-pipeline/agents/agt-shop-mysql-src/config/certificate/"
                     "truststore failed: 404 Client Error: "),
            std::string::npos)
      << all;
  // This covers every line logged during both uploads, including the header dump.
  EXPECT_EQ(all.find(*token), std::string::npos) << "the token never reaches the log";
}

// The client parses JSON answers into arrays or objects, gives plain text back as a JSON string,
// and turns an empty 204 answer into an empty string.
TEST_F(HubWire, AnswersAreParsedOrText) {
  EXPECT_TRUE(qv::fetch_vantor("/pipelines", "GET", with_token()).is_array());
  EXPECT_TRUE(qv::fetch_vantor(std::string("/pipelines/") + kShop, "GET", with_token()).is_object());
  // The password change answers plain text (the password stays as it was).
  qv::RequestOptions o = with_token();
  // The old and new passwords are the same, so the demo login stays valid for the rest of the
  // suite.
  o.body = Json{{"oldPassword", SandboxProcess::kDemoPassword}, {"newPassword", SandboxProcess::kDemoPassword}};
  EXPECT_EQ(qv::fetch_vantor("/authentication/reset-password", "POST", o), Json("Password changed"));
  // An empty answer gives empty text.
  hub->fail({{"path", "^/empty$"}, {"status", 204}, {"body", nullptr}});
  EXPECT_EQ(qv::fetch_vantor("/empty", "GET", with_token()), Json(""));
}

// Each case sets expected_error_statuses. A status in that set is logged at Info, and any other
// status at Error. The 500 case lists 404, which does not cover 500, so it still logs at Error.
// The thrown error is the same either way.
TEST_F(HubWire, ErrorStatusesAndTheirLogLevels) {
  std::string base = hub->base_url();
  struct Case {
    const char* name;
    Json rule;  // null: no rule, the hub answers by itself
    std::string path;
    std::set<int> expected;
    int status;
    std::string cause;
    qv::LogLevel level;
  };
  std::vector<Case> cases = {
      {"expected 404", nullptr, "/pipelines/missing", {404}, 404, "404 Client Error: Not Found for url: ", qv::LogLevel::Info},
      {"plain 404", nullptr, "/pipelines/missing", {}, 404, "404 Client Error: Not Found for url: ", qv::LogLevel::Error},
      {"500", Json{{"path", "^/pipelines$"}, {"status", 500}}, "/pipelines", {404}, 500,
       "500 Server Error: Internal Server Error for url: ", qv::LogLevel::Error},
      {"503 text", Json{{"path", "^/pipelines$"}, {"status", 503}, {"body", "down for maintenance"}}, "/pipelines", {}, 503,
       "503 Server Error: Service Unavailable for url: ", qv::LogLevel::Error},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's rule, so the 404 cases reach the hub's own answer.
    hub->control("DELETE", "/__sandbox/fail");
    if (!c.rule.is_null()) hub->fail(c.rule);
    ThreadMessages log;
    qv::RequestOptions o = with_token();
    o.expected_error_statuses = c.expected;
    try {
      // The method is passed in lower case, yet the message below reads "GET". The client
      // upper-cases the method before using it.
      qv::fetch_vantor(c.path, "get", o);
      ADD_FAILURE() << "expected a failure";
      continue;
    } catch (const qv::VantorRequestError& e) {
      std::string what = e.what();
      // The message is "Vantor request GET <path> failed: " followed by the cause with the full
      // URL, then " | Response: " and the body. For the first case that is "... failed: 404 Client
      // Error: Not Found for url: <base>/pipelines/missing | Response: ...".
      std::string head = "Vantor request GET " + c.path + " failed: " + c.cause + base + c.path + " | Response: ";
      EXPECT_EQ(what.substr(0, head.size()), head) << what;
      EXPECT_EQ(e.status, c.status);
      EXPECT_FALSE(e.body.empty());
      Json parsed = Json::parse(e.body, nullptr, false);
      // A JSON body is shown re-serialized in compact form. A text body, such as "down for
      // maintenance", is shown as it came.
      std::string shown = parsed.is_discarded() ? e.body : parsed.dump();
      EXPECT_EQ(what.substr(head.size()), shown);
    }
    if (c.level == qv::LogLevel::Info) {
      // With an expected status, nothing is logged at Warning or above, and the body is logged
      // pretty-printed with a two-space indent.
      EXPECT_EQ(log.count_at_or_above(qv::LogLevel::Warning), 0) << log.all();
      std::string all = log.all();
      EXPECT_NE(all.find("INFO: Vantor API request returned expected status: 404 Client Error"), std::string::npos);
      EXPECT_NE(all.find("INFO: Status code: 404"), std::string::npos);
      EXPECT_NE(all.find("INFO: API request returned expected status: 404 Client Error"), std::string::npos);
      EXPECT_NE(all.find("INFO: Response: {\n  \""), std::string::npos) << all;
    } else {
      std::string all = log.all();
      EXPECT_NE(all.find("ERROR: Vantor API request failed: " + c.cause), std::string::npos) << all;
      EXPECT_NE(all.find("ERROR: Status code: " + std::to_string(c.status)), std::string::npos) << all;
      EXPECT_NE(all.find("ERROR: API request failed: " + c.cause), std::string::npos) << all;
      EXPECT_NE(all.find("ERROR: Error response: "), std::string::npos) << all;
    }
  }
}

TEST_F(HubWire, TransportFailures) {
  // A drop rule closes the connection without an answer. This gives status 0 and a message with no
  // " | Response: " part, because there is no body.
  hub->fail({{"path", "^/pipelines$"}, {"drop", true}});
  try {
    qv::fetch_vantor("/pipelines", "GET", with_token());
    FAIL();
  } catch (const qv::VantorRequestError& e) {
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(std::string(e.what()).rfind("Vantor request GET /pipelines failed: ", 0), 0u);
    EXPECT_EQ(std::string(e.what()).find(" | Response: "), std::string::npos) << e.what();
  }
  // TLS asked of a plain HTTP port: a transport failure with curl's words.
  qv::VantorClient tls(hub->base_url(), true, true);
  try {
    tls.request("/pipelines");
    FAIL();
  } catch (const qv::HttpError& e) {
    EXPECT_EQ(e.status, 0);
    EXPECT_FALSE(std::string(e.what()).empty());
  }
}

TEST_F(HubWire, SuccessDumpMasksPasswordsOfTheAnswer) {
  ThreadMessages log;
  qv::RequestOptions o = with_token();
  o.params = {{"include_secrets", "true"}};
  Json config = qv::fetch_vantor(std::string("/pipelines/") + kShop + "/config", "GET", o);
  // Masking applies only to what is logged. The returned config still holds the real password.
  EXPECT_EQ(config["agents"][0]["hostCredentials"]["password"], "Sh0p-Repl!") << "the caller gets the answer as it is";
  std::string all = log.all();
  EXPECT_EQ(all.find("Sh0p-Repl!"), std::string::npos);
  EXPECT_EQ(all.find("M0ngo-Writer"), std::string::npos);
  // hostCredentials is replaced as a whole by stars, so every field inside it, including the
  // second credential, stays out of the log.
  EXPECT_NE(all.find("\"hostCredentials\": \"*******\""), std::string::npos) << "credentials masked as a whole";
  EXPECT_NE(all.find("DEBUG: [RESPONSE] GET /pipelines/" + std::string(kShop) + "/config\n"), std::string::npos);
  // The duration is logged in seconds, and a sandbox call takes well under one second.
  EXPECT_NE(all.find("DEBUG: Request completed in 0."), std::string::npos) << all;
  EXPECT_NE(all.find("DEBUG: Response: {\n  \"pipelineId\""), std::string::npos) << all;
}

TEST_F(HubWire, LoginNeverLogsThePassword) {
  ThreadMessages log;
  // authenticate builds its own client from the URL and posts the credentials as JSON, returning a
  // result whose token field holds the new token.
  std::string token = qv::authenticate(hub->base_url(), SandboxProcess::kDemoUser, SandboxProcess::kDemoPassword,
                                       false, false)
                          .token;
  EXPECT_FALSE(token.empty());
  Json req = last_request();
  EXPECT_EQ(req["path"], "/authentication/login");
  EXPECT_EQ(req["headers"]["content-type"], "application/json");
  EXPECT_EQ(req["body"], (Json{{"username", "demo"}, {"password", SandboxProcess::kDemoPassword}}));
  EXPECT_TRUE(log.has(qv::LogLevel::Info, "Configured Vantor client for authentication"));
  EXPECT_TRUE(log.has(qv::LogLevel::Info, "Authentication successful for user demo"));

  try {
    // A wrong password makes the hub answer 401. It is thrown as an HttpError whose message names
    // the login URL.
    qv::authenticate(hub->base_url(), "demo", "not-the-password-42", false, false);
    FAIL() << "a wrong password is refused";
  } catch (const qv::HttpError& e) {
    EXPECT_EQ(std::string(e.what()),
              "401 Client Error: Unauthorized for url: " + hub->base_url() + "/authentication/login");
    EXPECT_EQ(e.status, 401);
  }
  std::string all = log.all();
  EXPECT_NE(all.find("WARNING: Vantor API request failed: 401 Client Error: Unauthorized"), std::string::npos) << all;
  EXPECT_NE(all.find("WARNING: Status code: 401"), std::string::npos);
  // A refused login is logged at WARNING, never at ERROR.
  EXPECT_EQ(all.find("ERROR:"), std::string::npos) << all;
  // Neither password nor the new token appears in any line logged by either login.
  for (const std::string& secret : {std::string(SandboxProcess::kDemoPassword), std::string("not-the-password-42"), token})
    EXPECT_EQ(all.find(secret), std::string::npos) << secret;

  // No token in the answer.
  hub->fail({{"path", "^/authentication/login$"}, {"status", 200}, {"body", Json{{"apiToken", ""}}}});
  try {
    qv::authenticate(hub->base_url(), "demo", SandboxProcess::kDemoPassword, false, false);
    FAIL();
  } catch (const qv::Error& e) {
    EXPECT_STREQ(e.what(), "Authentication failed: no token returned");
  }
}

TEST_F(HubWire, PipelineListAndClassification) {
  // Points classification at the agents catalog in the test data. The last line resets it, so
  // later tests use the default catalog.
  qv::set_agent_catalog_path(std::string(QV_TEST_DATA) + "/../data/agents.json");
  // Builds a session from a new client and the suite token, without using the installed client.
  const qv::HubSession session{qv::make_vantor_client(hub->base_url(), false, false), *token};
  auto pipelines = qv::list_pipelines(session);
  ASSERT_GE(pipelines.size(), 5u);
  EXPECT_EQ(pipelines[2].id, kShop);
  EXPECT_EQ(pipelines[2].name, "Shop orders to MongoDB");

  hub->clear_journal();
  // Classification reads the pipeline's config, with include_secrets set, and returns the source
  // and target kinds as a pair, here SQL then NoSQL.
  auto kinds = qv::infer_agent_schema_types(session, kShop);
  EXPECT_EQ(kinds, (std::pair<std::string, std::string>{"SQL", "NoSQL"}));
  Json req = last_request();
  EXPECT_EQ(req["path"], std::string("/pipelines/") + kShop + "/config");
  EXPECT_EQ(req["query"]["include_secrets"], "true");
  qv::set_agent_catalog_path(std::nullopt);
}

TEST_F(HubWire, ConcurrentRequestsWhileTheClientIsSwapped) {
  // The two clients differ only in how they spell the host, and both reach the same sandbox.
  auto first = std::make_shared<qv::VantorClient>(hub->base_url(), false, false);
  auto second = std::make_shared<qv::VantorClient>("http://localhost:" + std::to_string(hub->port()), false, false);
  qv::set_vantor_client(first);
  std::atomic<int> ok{0}, failed{0};
  std::atomic<bool> done{false};
  std::string first_error;
  std::mutex mu;
  const int threads = 4, per_thread = 40;
  // Calls alternate between one pipeline, which answers an object, and the list, which answers an
  // array. Only these two shapes count as ok.
  const std::string paths[2] = {std::string("/pipelines/") + kShop, "/pipelines"};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) {
        try {
          qv::RequestOptions o = with_token();
          // Tagging each call with its worker and index lets the journal prove that every call of
          // the 4 × 40 arrived, and arrived only once.
          o.params = {{"worker", std::to_string(t)}, {"call", std::to_string(i)}};
          Json answer = qv::fetch_vantor(paths[i % 2], "GET", o);
          if (answer.is_array() || answer.is_object()) ++ok;
        } catch (const std::exception& e) {
          ++failed;
          std::lock_guard<std::mutex> lock(mu);
          // Only the first error is kept, under the mutex, to explain a failing count.
          if (first_error.empty()) first_error = e.what();
        }
      }
    });
  }
  // Swaps the installed client every 2 ms while the workers run, so calls start on both clients
  // and across swaps.
  std::thread swapper([&] {
    for (int i = 0; !done; ++i) {
      qv::set_vantor_client(i % 2 ? first : second);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  for (auto& w : workers) w.join();
  // done is set only after every worker has joined, so swapping goes on through the whole run.
  done = true;
  swapper.join();
  EXPECT_EQ(failed.load(), 0) << first_error;
  EXPECT_EQ(ok.load(), threads * per_thread);
  Json journal = hub->journal();
  // Exactly 160 journal entries: no call was lost, and none was sent twice by a retry.
  ASSERT_EQ(journal.size(), static_cast<size_t>(threads * per_thread));
  std::set<std::string> seen;
  for (auto& r : journal) {
    EXPECT_EQ(r["cookies"]["qv-auth"], *token);
    seen.insert(r["query"]["worker"].get<std::string>() + "/" + r["query"]["call"].get<std::string>());
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(threads * per_thread)) << "every call arrived once";
}

// Certificate verification is a per-client choice, against a TLS server on
// this machine with a certificate of its own making.
TEST(HubTls, VerificationPerClient) {
  // The test makes its certificate and server with the openssl binary, so it is skipped without
  // it.
  if (!std::filesystem::exists("/usr/bin/openssl")) GTEST_SKIP() << "openssl is not installed";
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("qv_tls_" + qv::uuid4_hex().substr(0, 8));
  std::filesystem::create_directories(dir);
  std::string key = (dir / "key.pem").string(), cert = (dir / "cert.pem").string();
  auto made = qv::test::run_command({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                     "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert, "-days",
                                     "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
  ASSERT_EQ(made.exit_code, 0) << made.err;

  std::unique_ptr<qv::test::ChildProcess> server;
  int port = 0;
  // Up to five tries on random ports. Four hex digits give 0 to 65535, and mod 30000 plus 20000
  // maps them to 20000 to 49999: "ffff" is 65535, which gives 5535 and then port 25535. A try
  // counts only if s_server prints ACCEPT within five seconds.
  for (int attempt = 0; attempt < 5 && !server; ++attempt) {
    port = 20000 + static_cast<int>(std::stoul(qv::uuid4_hex().substr(0, 4), nullptr, 16) % 30000);
    server = std::make_unique<qv::test::ChildProcess>(std::vector<std::string>{
        "/usr/bin/openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert", cert, "-key", key,
        "-www"});
    if (!server->wait_for_line("^ACCEPT", std::chrono::seconds(5))) server.reset();
  }
  ASSERT_TRUE(server) << "no TLS server";
  std::string url = "https://127.0.0.1:" + std::to_string(port);

  // use_ssl off leaves an https URL as it is; the certificate is checked.
  qv::VantorClient verifying(url, false, false);
  // With use_ssl off, an https URL keeps its scheme, and verification still applies.
  EXPECT_EQ(verifying.base_url(), url);
  try {
    verifying.request("/");
    ADD_FAILURE() << "a self-made certificate must be refused";
  } catch (const qv::HttpError& e) {
    EXPECT_EQ(e.status, 0);
    EXPECT_NE(std::string(e.what()).find("certificate"), std::string::npos) << e.what();
  }
  // The third argument set to true lets this client accept the self-made certificate.
  qv::VantorClient trusting(url, false, true);
  // With -www, s_server answers with an HTML page. This is not JSON, so the client returns it as a
  // string.
  Json page = trusting.request("/");
  ASSERT_TRUE(page.is_string());
  EXPECT_NE(page.get<std::string>().find("<HTML>"), std::string::npos);
  // The verifying client still refuses after the other one connected.
  EXPECT_THROW(verifying.request("/"), qv::HttpError);
  server->stop();
}

// A caller's time limit ends a slow call as a transport failure.
TEST(HubSlow, TimeLimitOfACall) {
  // Every answer of this sandbox is delayed by 2.5 seconds.
  SandboxProcess slow({"--latency-ms", "2500"});
  std::string token = slow.login_token();
  qv::VantorClient client(slow.base_url(), false, false);
  qv::RequestOptions o;
  o.token = token;
  // A limit of one second cuts the call well before the answer comes. The call fails as a
  // transport failure with status 0 and a "timed out" message.
  o.timeout_seconds = 1;
  auto started = std::chrono::steady_clock::now();
  try {
    client.request("/pipelines", "GET", o);
    FAIL() << "the call should have been cut";
  } catch (const qv::HttpError& e) {
    EXPECT_EQ(e.status, 0);
    EXPECT_NE(qv::to_lower(e.what()).find("timed out"), std::string::npos) << e.what();
  }
  // The 2300 ms bound proves the call ended early, not after the 2.5-second delay.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2300));
  o.timeout_seconds = 0;  // no limit of the client's own
  // Without a limit the call waits out the full delay and succeeds.
  EXPECT_TRUE(client.request("/pipelines", "GET", o).is_array());
}
