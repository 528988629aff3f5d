// Hostile input against a real Automator process and the sandbox hub process:
// deep JSON in request bodies and in hub answers, bodies over the limits,
// slow clients, cross-site requests, forged log lines. Each case checks the
// answer a client gets and that the console is still alive afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "automator_process.h"
#include "core/limits.h"
#include "raw_connection.h"
#include "support/sandbox_process.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace qv::test {
namespace {

std::string repeated(const std::string& piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::string deep_arrays(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

class HostileInput : public ::testing::Test {
 protected:
  SandboxProcess hub;
  AutomatorProcess app;

  std::string host_header() const { return "127.0.0.1:" + std::to_string(app.port()); }
  // A request head as the operator's browser or script would send it (with
  // the launch's access token).
  std::string head(const std::string& method, const std::string& path, const std::string& extra = "") const {
    return method + " " + path + " HTTP/1.1\r\nHost: " + host_header() + "\r\n" + app.auth_line() + extra + "\r\n";
  }
  void expect_alive(const std::string& after) {
    EXPECT_TRUE(app.process().running()) << "the console died after: " << after;
    EXPECT_EQ(app.get("/api/healthz").status, 200) << "after: " << after;
  }
  void login_demo() {
    auto r = app.login(hub.base_url(), SandboxProcess::kDemoUser, SandboxProcess::kDemoPassword);
    ASSERT_EQ(r.status, 200) << r.body;
  }
};

// The detail of an error answer: the text, or the first validation message.
std::string detail_of(const HttpResponse& r) {
  Json body = Json::parse(r.body, nullptr, false);
  if (!body.is_object() || !body.contains("detail")) return "<no detail: " + r.body.substr(0, 200) + ">";
  const Json& d = body["detail"];
  if (d.is_string()) return d.get<std::string>();
  if (d.is_array() && !d.empty()) return d[0].value("msg", "");
  return d.dump();
}

TEST_F(HostileInput, BodiesGetAClearErrorAndTheConsoleLives) {
  const std::string too_deep = "JSON nested deeper than " + std::to_string(limits::kJsonMaxDepth) + " levels";
  const std::string too_large = "at most " + std::to_string(limits::kJsonBodyMaxBytes) + " bytes";
  struct Case {
    std::string name, path, body;
    int status;
    std::string detail;  // searched in the answer's detail
  };
  const std::vector<Case> cases = {
      {"60,000 brackets before any login", "/api/login", deep_arrays(60000), 422, too_deep},
      {"unclosed brackets", "/api/login", std::string(120000, '['), 422, too_deep},
      {"deep objects to a run", "/api/run", repeated("{\"a\":", 100000) + "1" + std::string(100000, '}'), 422,
       too_deep},
      {"deep value inside a valid login", "/api/login",
       R"({"baseUrl": "http://x", "username": "u", "password": )" + deep_arrays(5000) + "}", 422, too_deep},
      {"not JSON", "/api/login", "{oops", 422, "JSON decode error"},
      {"login body over the JSON limit", "/api/login",
       "{\"username\": \"" + std::string(limits::kJsonBodyMaxBytes, 'u') + "\"}", 413, too_large},
  };
  for (const auto& c : cases) {
    auto r = app.request("POST", c.path, c.body, {{"Content-Type", "application/json"}});
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body.substr(0, 300) << r.error;
    EXPECT_NE(detail_of(r).find(c.detail), std::string::npos) << c.name << ": " << detail_of(r);
    expect_alive(c.name);
  }
  EXPECT_FALSE(app.get("/api/state").json()["tokenPresent"]) << "nothing was logged in on the way";
}

// Bodies over the limit are refused on their declared length alone, before a
// byte of them is sent, and the connection is then ended.
TEST_F(HostileInput, DeclaredHugeBodiesAreRefusedBeforeTheyAreRead) {
  const std::string upload_limit = std::to_string(limits::kUploadBodyMaxBytes);
  struct Case {
    std::string name, request;
    int status;
  };
  const std::vector<Case> cases = {
      {"256 MB login", head("POST", "/api/login", "Content-Type: application/json\r\nContent-Length: 268435456\r\n"),
       413},
      {"JSON limit plus one", head("POST", "/api/run", "Content-Length: " +
                                                          std::to_string(limits::kJsonBodyMaxBytes + 1) + "\r\n"),
       413},
      {"1 GiB upload", head("POST", "/api/upload", "Content-Type: multipart/form-data; boundary=x\r\n"
                                                   "Content-Length: 1073741824\r\n"),
       413},
      {"upload limit plus one",
       head("POST", "/api/import/all", "Content-Length: " + std::to_string(limits::kUploadBodyMaxBytes + 1) + "\r\n"),
       413},
      {"256 MB login expecting 100-continue",
       head("POST", "/api/login", "Expect: 100-continue\r\nContent-Length: 268435456\r\n"), 413},
      {"chunked JSON body", head("POST", "/api/login", "Transfer-Encoding: chunked\r\n"), 411},
      {"unreadable length", head("POST", "/api/login", "Content-Length: 12abc\r\n"), 400},
  };
  for (const auto& c : cases) {
    RawConnection conn(app.port());
    ASSERT_TRUE(conn.connected());
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(conn.send(c.request + "{\"username\": \"u"));  // a first piece of the body
    bool closed = false;
    std::string answer = conn.receive(4s, &closed);
    auto took = std::chrono::steady_clock::now() - started;
    std::vector<int> statuses = answer_statuses(answer);
    ASSERT_FALSE(statuses.empty()) << c.name;
    EXPECT_EQ(statuses.front(), c.status) << c.name << ":\n" << answer;
    EXPECT_EQ(statuses.size(), 1u) << c.name << ": no 100 Continue, no second answer\n" << answer;
    EXPECT_NE(answer.find("\"detail\""), std::string::npos) << c.name;
    EXPECT_NE(answer.find("Connection: close"), std::string::npos) << c.name;
    EXPECT_TRUE(closed) << c.name << ": the server ends the connection";
    EXPECT_LT(took, 4s) << c.name;
    expect_alive(c.name);
  }
}

// A request refused before its body was read must not let that body be read
// as further requests on the same connection.
TEST_F(HostileInput, AnUnreadBodyCannotSmuggleARequest) {
  login_demo();
  const std::string smuggled = head("POST", "/api/logout", "Content-Length: 0\r\n");
  struct Case {
    std::string name, refused_head;
    int status;
  };
  const std::vector<Case> cases = {
      {"cross-site post", "Origin: http://evil.example\r\nContent-Type: text/plain\r\n", 403},
      {"cross-site marker", "Sec-Fetch-Site: cross-site\r\n", 403},
  };
  for (const auto& c : cases) {
    RawConnection conn(app.port());
    ASSERT_TRUE(conn.connected());
    ASSERT_TRUE(conn.send(head("POST", "/api/logout",
                               c.refused_head + "Content-Length: " + std::to_string(smuggled.size()) + "\r\n") +
                          smuggled));
    std::string answer = conn.receive(4s);
    std::vector<int> statuses = answer_statuses(answer);
    ASSERT_FALSE(statuses.empty()) << c.name;
    EXPECT_EQ(statuses.front(), c.status) << c.name;
    for (size_t i = 1; i < statuses.size(); ++i) EXPECT_NE(statuses[i], 200) << c.name << ":\n" << answer;
    EXPECT_TRUE(app.get("/api/state").json()["tokenPresent"]) << c.name << ": the smuggled logout ran";
  }
  expect_alive("smuggling attempts");
}

TEST_F(HostileInput, DeepHubAnswersAreAHubErrorNotACrash) {
  login_demo();
  const std::string deep = deep_arrays(100000);
  struct Case {
    std::string name;
    int hub_status;
    std::string detail;  // the start of the answer's detail
  };
  const std::vector<Case> cases = {
      {"pipelines nested 100,000 deep", 200,
       "Vantor request GET /pipelines failed: Unreadable answer from the hub: JSON nested deeper than " +
           std::to_string(limits::kJsonMaxDepth) + " levels"},
      {"error body nested 100,000 deep", 500, "Vantor request GET /pipelines failed: 500 Server Error"},
  };
  for (const auto& c : cases) {
    hub.control("DELETE", "/__sandbox/fail");
    hub.fail(Json{{"method", "GET"}, {"path", "^/pipelines$"}, {"status", c.hub_status}, {"rawBody", deep}});
    auto r = app.get("/api/pipelines");
    EXPECT_EQ(r.status, 500) << c.name;
    EXPECT_EQ(detail_of(r).rfind(c.detail, 0), 0u) << c.name << ": " << detail_of(r).substr(0, 300);
    expect_alive(c.name);
  }
  hub.control("DELETE", "/__sandbox/fail");
  EXPECT_EQ(app.get("/api/pipelines").status, 200) << "the session is unharmed";
}

TEST_F(HostileInput, TheSandboxSurvivesDeepRequestBodies) {
  auto r = http_request("POST", hub.base_url() + "/authentication/login", deep_arrays(100000),
                        {{"Content-Type", "application/json"}});
  EXPECT_GE(r.status, 400) << r.body;
  Json journal = hub.journal();
  ASSERT_FALSE(journal.empty());
  EXPECT_TRUE(journal.back()["body"].is_null()) << "too deep to be read as JSON";
  EXPECT_EQ(journal.back()["rawBody"].get<std::string>().size(), 200000u);
  EXPECT_FALSE(hub.login_token().empty());
}

// 64 sockets that send their headers or bodies a byte at a time leave the
// console answering; once they go silent the server drops them.
TEST_F(HostileInput, SlowClientsDoNotStarveTheConsole) {
  constexpr int kSlow = 64;
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < kSlow; ++i) {
    slow.push_back(std::make_unique<RawConnection>(app.port()));
    ASSERT_TRUE(slow.back()->connected()) << i;
    // Half stop inside their headers, half inside a body they announced.
    std::string start = i % 2 ? head("POST", "/api/login", "Content-Length: 1000\r\n") + "{"
                              : "GET /api/healthz HTTP/1.1\r\nHost: " + host_header() + "\r\nX-Slow: ";
    ASSERT_TRUE(slow.back()->send(start));
  }
  std::atomic<bool> trickling{true};
  std::thread trickler([&] {
    for (int round = 0; round < 8 && trickling; ++round) {  // about 4 s
      for (auto& c : slow) c->send("a");
      std::this_thread::sleep_for(500ms);
    }
  });
  std::this_thread::sleep_for(700ms);  // every slow socket holds a worker by now
  for (int i = 0; i < 5; ++i) {
    auto started = std::chrono::steady_clock::now();
    auto r = app.get("/api/healthz");
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(r.status, 200) << r.error;
    EXPECT_LT(took, 1s) << "healthz took " << std::chrono::duration<double>(took).count() << " s";
    std::this_thread::sleep_for(300ms);
  }
  trickling = false;
  trickler.join();
  // Silent from now on: each is dropped within the read time-out.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits::kHttpReadTimeoutSeconds + 4);
  int dropped = 0;
  for (auto& c : slow) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    dropped += c->closed_within(std::max(left, std::chrono::milliseconds(1)));
  }
  EXPECT_EQ(dropped, kSlow);
  expect_alive("slow clients");
}

TEST_F(HostileInput, EveryAnswerForbidsFramingAndSniffing) {
  auto page = app.get("/");
  ASSERT_EQ(page.status, 200);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(page.body, m, std::regex(R"(/static/app\.[0-9a-f]{12}\.js)")));
  struct Case {
    std::string name;
    std::string request;  // raw request
  };
  const std::vector<Case> cases = {
      {"page", head("GET", "/")},
      {"fingerprinted script", head("GET", m.str())},
      {"plain static file", head("GET", "/static/styles.css")},
      {"missing static file", head("GET", "/static/missing.js")},
      {"API answer", head("GET", "/api/healthz")},
      {"API 404", head("GET", "/api/no-such-route")},
      {"API 401", head("GET", "/api/pipelines")},
      {"validation 422", head("POST", "/api/login", "Content-Length: 5\r\n") + "{oops"},
      {"cross-site 403", head("GET", "/api/state", "Sec-Fetch-Site: cross-site\r\n")},
      {"too large 413", head("POST", "/api/login", "Content-Length: 999999999\r\n")},
      {"method without a route", head("PATCH", "/api/healthz", "Content-Length: 0\r\n")},
      {"malformed request 400", "GARBAGE\r\n\r\n"},
  };
  for (const auto& c : cases) {
    RawConnection conn(app.port());
    ASSERT_TRUE(conn.connected());
    ASSERT_TRUE(conn.send(c.request));
    std::string answer = conn.receive(1500ms);
    ASSERT_FALSE(answer_statuses(answer).empty()) << c.name;
    std::string headers = answer.substr(0, answer.find("\r\n\r\n"));
    for (const char* h : {"X-Frame-Options: DENY\r\n", "Content-Security-Policy: frame-ancestors 'none'\r\n",
                          "X-Content-Type-Options: nosniff\r\n"})
      EXPECT_NE((headers + "\r\n").find(h), std::string::npos) << c.name << " lacks " << h << "\n" << headers;
  }
}

TEST_F(HostileInput, OtherSitesCanNeitherReadNorDriveTheApi) {
  login_demo();
  const std::string self = "http://" + host_header();
  struct Case {
    std::string method, path;
    HeaderList headers;
    int status;
  };
  const std::vector<Case> cases = {
      {"GET", "/api/state", {{"Sec-Fetch-Site", "cross-site"}}, 403},
      {"GET", "/api/state", {{"Sec-Fetch-Site", "same-site"}}, 403},
      {"GET", "/api/export/global-configs", {{"Origin", "http://evil.example"}}, 403},
      {"GET", "/api/pipelines", {{"Origin", "null"}}, 403},
      {"POST", "/api/logout", {{"Origin", "http://evil.example"}, {"Sec-Fetch-Site", "cross-site"}}, 403},
      {"GET", "/api/state", {{"Sec-Fetch-Site", "same-origin"}, {"Origin", self}}, 200},
      {"GET", "/api/state", {{"Sec-Fetch-Site", "none"}}, 200},
      {"GET", "/", {{"Sec-Fetch-Site", "cross-site"}}, 200},  // a link to the console still opens it
  };
  for (const auto& c : cases) {
    auto r = app.request(c.method, c.path, "", c.headers);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << r.body;
    if (c.status == 403) EXPECT_NE(detail_of(r).find("refused"), std::string::npos) << detail_of(r);
  }
  EXPECT_TRUE(app.get("/api/state").json()["tokenPresent"]) << "the refused logout changed nothing";
}

TEST_F(HostileInput, RequestPathsCannotForgeLogLinesOrDriveTheTerminal) {
  const std::string forged = "2024-01-01 00:00:00,000 - INFO - forged";
  auto r = app.request("GET", "/api/x%0a2024-01-01%2000:00:00,000%20-%20INFO%20-%20forged%1b[31m%0d%07");
  EXPECT_EQ(r.status, 404);
  ASSERT_TRUE(app.process().wait_for_line(R"(GET /api/x\\n2024)", 5s)) << app.process().output();
  std::string out = app.process().output();
  EXPECT_NE(out.find("/api/x\\n" + forged + "\\x1b[31m\\r\\x07 HTTP/1.1\" 404"), std::string::npos) << out;
  EXPECT_EQ(out.find("\n" + forged), std::string::npos) << "a forged line reached the log";
  EXPECT_EQ(out.find("\x1b[31m"), std::string::npos) << "a raw escape reached the log";
  expect_alive("forged paths");
}

}  // namespace
}  // namespace qv::test
