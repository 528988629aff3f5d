// The launch's access token: how a request presents it (Bearer header or the
// console's cookie), which paths need it, the fixed-token setting, the file
// for local tools, and, over every route the web application registers, that
// a request without the token (or with a wrong one) is refused and one with it
// is served.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <optional>
#include <thread>

#include "app/access_secret.h"
#include "app/session_state.h"
#include "app/web_app.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/private_file.h"
#include "temp_dir.h"
#include "support/ports.h"
#include "support/serving_console.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

TEST(AccessGate, AdmitsTheTokenAsBearerOrAsTheConsolesCookieOnly) {
  // The token is 64 characters, 32 'a' then 32 'b'. The wrong-bearer case of 64 'a's therefore has
  // the right length but differs in content, and the 63- and 65-character cases show that the
  // length must match exactly.
  const std::string secret = std::string(32, 'a') + std::string(32, 'b');
  AccessGate gate(secret, 8123);
  // The cookie name ends with the port, 8123 here, so a cookie named for port 8124 belongs to
  // another console and is refused.
  EXPECT_EQ(gate.cookie_name(), "quorvia_access_8123");
  using Header = std::optional<std::string>;
  // Each case gives the optional Cookie and Authorization header values, with nullopt standing for
  // an absent header, and whether the gate should admit the request.
  struct Case {
    const char* name;
    Header cookie, authorization;
    bool admitted;
  };
  const std::vector<Case> cases = {
      {"nothing", std::nullopt, std::nullopt, false},
      {"bearer", std::nullopt, "Bearer " + secret, true},
      {"bearer, scheme in another case", std::nullopt, "bearer " + secret, true},
      {"bearer with spaces around", std::nullopt, "  Bearer  " + secret + " ", true},
      {"wrong bearer", std::nullopt, "Bearer " + std::string(64, 'a'), false},
      {"bearer, token cut short", std::nullopt, "Bearer " + secret.substr(0, 63), false},
      {"bearer, token with more", std::nullopt, "Bearer " + secret + "0", false},
      {"other scheme", std::nullopt, "Basic " + secret, false},
      {"token alone", std::nullopt, secret, false},
      {"empty bearer", std::nullopt, "Bearer ", false},
      {"cookie", "quorvia_access_8123=" + secret, std::nullopt, true},
      {"cookie among others", "a=1; quorvia_access_8123=" + secret + "; b=2", std::nullopt, true},
      {"cookie of another console's port", "quorvia_access_8124=" + secret, std::nullopt, false},
      {"cookie name as a suffix", "xquorvia_access_8123=" + secret, std::nullopt, false},
      {"wrong cookie", "quorvia_access_8123=" + std::string(64, 'b'), std::nullopt, false},
      {"wrong cookie, right bearer", "quorvia_access_8123=x", "Bearer " + secret, true},
  };
  // A request is admitted in two ways. One is a Bearer header whose scheme matches in any case,
  // with surrounding spaces ignored, and the exact token. The other is a cookie pair whose name
  // matches as a whole. A wrong cookie does not stop a right bearer from admitting.
  for (const auto& c : cases) EXPECT_EQ(gate.admits(c.cookie, c.authorization), c.admitted) << c.name;

  // rfind at position 0 returns 0 only when the header starts with name=token followed by a
  // semicolon, so this checks a prefix match.
  const std::string cookie = gate.set_cookie_header();
  EXPECT_EQ(cookie.rfind("quorvia_access_8123=" + secret + ";", 0), 0u) << cookie;
  // HttpOnly keeps page scripts from reading the cookie, SameSite=Strict keeps cross-site requests
  // from carrying it, and Path=/ sends it with every path.
  for (const char* attribute : {"; HttpOnly", "; SameSite=Strict", "; Path=/"})
    EXPECT_NE(cookie.find(attribute), std::string::npos) << attribute;
  // A gate must not be built on an empty token; construction throws Error instead.
  EXPECT_THROW(AccessGate("", 8123), Error);
  // masked replaces every occurrence of the token with seven asterisks (both occurrences here) and
  // leaves paths without the token unchanged.
  EXPECT_EQ(gate.masked("/api/" + secret + "/x/" + secret), "/api/*******/x/*******");
  EXPECT_EQ(gate.masked("/api/state"), "/api/state");
}

// Protection goes by whole path segments: /api, /mcp and anything below them are protected, while
// /apix and /mcpx/sse are not. The only open path below /api is exactly /api/healthz, since
// /api/healthz/x is still protected.
TEST(AccessGate, EveryApiAndToolServerPathNeedsTheTokenButTheHealthCheck) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/api", true},           {"/api/", true},          {"/api/state", true},   {"/api/healthz/x", true},
      {"/api/no-such", true},   {"/mcp", true},           {"/mcp/sse", true},     {"/mcp/messages/", true},
      {"/api/healthz", false},  {"/", false},             {"/static/app.js", false}, {"/apix", false},
      {"/mcpx/sse", false},     {"/openapi.json", false}, {"/favicon.ico", false},
  };
  for (const auto& [path, protected_path] : cases)
    EXPECT_EQ(AccessGate::is_protected_path(path), protected_path) << path;
}

// With no setting, or an empty one, a fresh random token of 64 lowercase hex digits is made on
// each call. A non-empty setting is used as given if its characters are allowed.
TEST(AccessSecret, RandomByDefaultAndFixedByTheSetting) {
  const std::string first = launch_access_secret(std::nullopt);
  EXPECT_TRUE(std::regex_match(first, std::regex("[0-9a-f]{64}"))) << first;
  EXPECT_NE(launch_access_secret(std::string()), first) << "an empty setting gives a fresh token too";
  EXPECT_NE(new_access_secret(), new_access_secret());
  // Letters, digits and '-', '_', '.', '~' are kept as given. Spaces, ';', quotes, '%', control
  // characters and non-ASCII bytes throw Error.
  EXPECT_EQ(launch_access_secret(std::string("Script-Token_1.~")), "Script-Token_1.~");
  for (const std::string bad : {"has space", "semi;colon", "quote\"", "percent%41", "newline\n", "caf\xc3\xa9"})
    EXPECT_THROW(launch_access_secret(bad), Error) << bad;
  // Equal strings compare true, but two empty strings compare false, so an empty token never
  // matches.
  EXPECT_TRUE(access_secrets_equal("abc", "abc"));
  EXPECT_FALSE(access_secrets_equal("abd", "abc"));
  EXPECT_FALSE(access_secrets_equal("", ""));
}

// Returns the permission bits of p, or 07777 when stat fails. No value masked with 0777 can equal
// that, so a missing file fails the 0600 check instead of passing it.
unsigned file_mode(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 07777;
}

// The token file holds the token and a newline with owner-only permissions, and it lasts only as
// long as the AccessSecretFile that wrote it.
TEST(AccessSecretFile, OwnerOnlyWhileTheLaunchRunsAndKeptWhenAnotherReplacedIt) {
  test::TempDir dir;
  const fs::path path = dir.path() / ".quorvia_access_token";
  {
    // The file's lifetime is tied to this object: leaving the block removes it, as the check after
    // the block shows.
    AccessSecretFile file(path.string(), "first-token");
    ASSERT_TRUE(fs::exists(path));
    EXPECT_EQ(file_mode(path), 0600u);
    EXPECT_EQ(read_file(path.string()), "first-token\n");
  }
  EXPECT_FALSE(fs::exists(path)) << "removed at the end of the launch";

  AccessSecretFile mine(path.string(), "mine");
  write_owner_only_file(path.string(), "another-console\n");  // a second console of this installation
  // The file was rewritten after this launch wrote it, so remove() leaves it in place with the
  // other contents untouched.
  mine.remove();
  ASSERT_TRUE(fs::exists(path)) << "another console's file is not ours to remove";
  EXPECT_EQ(read_file(path.string()), "another-console\n");
}

// ---------------------------------------------------------------- routes


struct RawAnswer {
  // Stays 0 when no answer could be read, either because connect failed or because no HTTP/1.1
  // status line with a blank line after the head arrived.
  int status = 0;
  std::string head;  // status line and headers
  std::string body;  // read only when the answer says how long it is
};

// Sends one request and reads the answer's head, and its body when it has a
// Content-Length (an event stream is left unread and the connection closed).
RawAnswer raw_exchange(int port, const std::string& request) {
  RawAnswer out;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed connect returns the empty answer with status 0, which the route test asserts against.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return out;
  }
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  // The request has already gone out in one send with MSG_NOSIGNAL, so a server that closed early
  // cannot raise SIGPIPE in the test. The send result is not checked, and got collects every byte
  // received.
  std::string got;
  // complete is true once the blank line after the head has arrived and either there is no
  // Content-Length or the body has reached it. For example, with the blank line starting at 100
  // and Content-Length 20, got must hold at least 124 bytes.
  auto complete = [&] {
    size_t end = got.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    std::smatch m;
    std::string head = got.substr(0, end);
    // The header must follow a CRLF and is matched in any case, so the status line cannot match.
    // Without a length, as for an event stream, the head alone counts as complete.
    if (!std::regex_search(head, m, std::regex(R"(\r\nContent-Length: (\d+))", std::regex::icase))) return true;
    return got.size() >= end + 4 + std::stoul(m[1]);
  };
  char buf[8192];
  while (!complete()) {
    pollfd p{fd, POLLIN, 0};
    // Each wait lasts up to 5 seconds. A timeout, a poll error, a closed connection or a recv
    // error ends reading with whatever has arrived.
    if (::poll(&p, 1, 5000) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // Text that does not start with an HTTP/1.1 status line, or that has no blank line, yields
  // status 0.
  size_t end = got.find("\r\n\r\n");
  if (got.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return out;
  // The status code is the three characters after the 9-character prefix "HTTP/1.1 ".
  out.status = std::stoi(got.substr(9, 3));
  // The head keeps the last header's CRLF, so every header line ends in CRLF; the exact "\r\nName:
  // value\r\n" searches in the tests depend on this.
  out.head = got.substr(0, end + 2);
  out.body = got.substr(end + 4);
  return out;
}

// A path that the registered pattern matches: each group becomes "sample".
std::string sample_path(const std::string& pattern) {
  // Each parenthesised group with no parentheses inside becomes "sample", and then each backslash
  // escape becomes the character it escapes. For example, /api/runs/([^/]+)/logs\.txt becomes
  // /api/runs/sample/logs.txt.
  std::string path = std::regex_replace(pattern, std::regex(R"(\([^()]*\))"), "sample");
  return std::regex_replace(path, std::regex(R"(\\(.))"), "$1");
}

// Each test gets fresh temporary home, work and HOME directories, a static directory with an index
// page and a script, and a console serving on a free loopback port.
class AccessOverRoutes : public ::testing::Test {
 protected:
  test::TempDir root, work, home;
  // Members are built in declaration order, so the TempDirs exist before these settings read their
  // paths.
  test::ScopedEnv quorvia_home{"QUORVIA_HOME", root.str()};
  test::ScopedEnv workdir{"QUORVIA_AUTOMATOR_WORKDIR", work.str()};
  test::ScopedEnv home_env{"HOME", home.str()};  // the assistant install route writes under it
  int port = test::free_loopback_port();
  // The console is optional so that SetUp can build it after the static files are written and
  // TearDown can destroy it before the fixture's directories go away.
  std::optional<test::ServingConsole> console;
  WebServer* server = nullptr;

  void SetUp() override {
    fs::create_directories(root.path() / "static");
    write_file((root.path() / "static/index.html").string(),
               "<!doctype html><script src=\"/static/app.js\"></script>\n");
    write_file((root.path() / "static/app.js").string(), "console.log('automator');\n");
    // The shared state is reset before the console is built and again after it is destroyed, so
    // each test starts from the same state.
    state().reset_for_tests();
    // server points into the console and is valid only until console.reset().
    server = &console.emplace(port, (root.path() / "static").string()).server();
  }
  void TearDown() override {
    console.reset();
    state().reset_for_tests();
  }

  // A request as a local script sends it; `credentials` are header lines.
  RawAnswer send(const std::string& method, const std::string& path, const std::string& credentials) const {
    // Only POST, PUT and PATCH carry a body, the two-byte JSON object {} with a matching
    // Content-Length. Connection: close asks the server to end the connection after its answer.
    const bool with_body = method == "POST" || method == "PUT" || method == "PATCH";
    return raw_exchange(port, method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
                              credentials + "Accept: application/json, text/event-stream\r\n" +
                              (with_body ? "Content-Type: application/json\r\nContent-Length: 2\r\n" : "") +
                              "Connection: close\r\n\r\n" + (with_body ? "{}" : ""));
  }

  // A refusal requires three things together: status 401, the exact line "WWW-Authenticate:
  // Bearer", and a JSON body whose detail equals kAccessRefusedDetail. An unparsable body is not a
  // refusal, so a route's own 401 is not taken for the gate's.
  static bool is_refusal(const RawAnswer& a) {
    if (a.status != 401 || a.head.find("\r\nWWW-Authenticate: Bearer\r\n") == std::string::npos) return false;
    try {
      return Json::parse(a.body).value("detail", "") == kAccessRefusedDetail;
    } catch (const std::exception&) {
      return false;
    }
  }
};

TEST_F(AccessOverRoutes, EveryRegisteredRouteIsRefusedWithoutTheTokenAndServedWithIt) {
  std::vector<RouteEntry> routes;
  std::set<std::string> seen;
  // Only routes whose sample path the gate protects are tried, so the list follows what the server
  // registers. The known routes checked next keep an empty or mismatched list from passing without
  // testing anything.
  for (const RouteEntry& r : server->routes())
    if (AccessGate::is_protected_path(sample_path(r.pattern))) {
      routes.push_back(r);
      seen.insert(r.method + " " + r.pattern);
    }
  // The list is the server's own: the API and the tool server's transports.
  for (const char* known : {"GET /api/state", "POST /api/login", "POST /mcp", "GET /mcp/sse", "POST /mcp/messages/"})
    EXPECT_TRUE(seen.count(known)) << known << " is not in the registered routes";

  const std::string secret = server->access_secret();
  const std::string cookie = "quorvia_access_" + std::to_string(port);
  struct Credential {
    const char* name;
    std::string lines;
    bool admitted;
  };
  // The zeroed tokens have the secret's length, so only their content is wrong. The query case
  // sends no header and puts the token in ?token=, which must not open an API or tool-server path.
  const std::vector<Credential> credentials = {
      {"no token", "", false},
      {"wrong bearer", "Authorization: Bearer " + std::string(secret.size(), '0') + "\r\n", false},
      {"wrong cookie", "Cookie: " + cookie + "=" + std::string(secret.size(), '0') + "\r\n", false},
      {"token in the query only", "", false},
      {"bearer", "Authorization: Bearer " + secret + "\r\n", true},
      {"cookie", "Cookie: " + cookie + "=" + secret + "\r\n", true},
  };
  for (const RouteEntry& route : routes) {
    const std::string path = sample_path(route.pattern);
    for (const Credential& c : credentials) {
      const std::string target =
          std::string(c.name) == "token in the query only" ? path + "?token=" + secret : path;
      RawAnswer a = send(route.method, target, c.lines);
      const std::string what = route.method + " " + path + " (" + c.name + "): " + a.head + a.body.substr(0, 200);
      // Status 0 means no readable answer, which would make the refusal check meaningless, so the
      // whole test stops here.
      ASSERT_NE(a.status, 0) << what;
      // An admitted request only has to avoid the gate's refusal; the route may still answer with
      // its own error for the sample path or the empty body.
      if (c.admitted)
        EXPECT_FALSE(is_refusal(a)) << what;
      else
        EXPECT_TRUE(is_refusal(a)) << what;
    }
  }
}

TEST_F(AccessOverRoutes, TheHealthCheckThePageAndTheStaticAssetsStayOpen) {
  // All three paths answer 200 with no credentials at all.
  for (const char* path : {"/api/healthz", "/", "/static/app.js"}) {
    RawAnswer a = send("GET", path, "");
    EXPECT_EQ(a.status, 200) << path << ": " << a.head;
  }
  RawAnswer page = send("GET", "/", "");
  std::smatch m;
  // The served page must name a copy of app.js with 12 hex digits between "app." and ".js", and
  // that copy must be open too.
  ASSERT_TRUE(std::regex_search(page.body, m, std::regex(R"(/static/app\.[0-9a-f]{12}\.js)"))) << page.body;
  EXPECT_EQ(send("GET", m.str(), "").status, 200) << "the fingerprinted copy";
}

// A GET of / carrying ?token= always answers 303 with no-store and no-referrer, redirecting to the
// same page without the token but with other parameters kept. Only the right token sets the
// cookie.
TEST_F(AccessOverRoutes, ThePrintedAddressTradesTheTokenForTheCookieAndComesBackWithoutIt) {
  const std::string secret = server->access_secret();
  const std::string cookie = "quorvia_access_" + std::to_string(port);
  struct Case {
    const char* name;
    std::string target;
    bool cookie_set;
    std::string location;
  };
  const std::vector<Case> cases = {
      {"printed address", "/?token=" + secret, true, "/"},
      {"other parameters kept", "/?view=run&token=" + secret, true, "/?view=run"},
      {"wrong token", "/?token=" + std::string(secret.size(), '0'), false, "/"},
      {"empty token", "/?token=", false, "/"},
  };
  for (const auto& c : cases) {
    RawAnswer a = send("GET", c.target, "");
    EXPECT_EQ(a.status, 303) << c.name << ": " << a.head;
    EXPECT_NE(a.head.find("\r\nLocation: " + c.location + "\r\n"), std::string::npos) << c.name << ": " << a.head;
    EXPECT_NE(a.head.find("\r\nCache-Control: no-store\r\n"), std::string::npos) << c.name;
    EXPECT_NE(a.head.find("\r\nReferrer-Policy: no-referrer\r\n"), std::string::npos) << c.name;
    // The cookie must carry these attributes in exactly this order.
    const bool set = a.head.find("\r\nSet-Cookie: " + cookie + "=" + secret + "; Path=/; HttpOnly; SameSite=Strict\r\n") !=
                     std::string::npos;
    EXPECT_EQ(set, c.cookie_set) << c.name << ": " << a.head;
    // A wrong or empty token gets no Set-Cookie header of any kind.
    if (!c.cookie_set) {
      EXPECT_EQ(a.head.find("Set-Cookie"), std::string::npos) << c.name;
    }
  }
  // The cookie it hands out opens the API.
  RawAnswer state_answer = send("GET", "/api/state", "Cookie: " + cookie + "=" + secret + "\r\n");
  EXPECT_EQ(state_answer.status, 200) << state_answer.head;
}

// A non-empty access_secret in the options becomes the server's token. After clear(), the server
// makes its own random token of 64 hex digits.
TEST(AccessOverRoutesSetup, AGivenTokenIsTheOneRequestsMustCarry) {
  test::TempDir root;
  fs::create_directories(root.path() / "static");
  write_file((root.path() / "static/index.html").string(), "<!doctype html>\n");
  ServerOptions options;
  options.port = test::free_loopback_port();
  options.static_dir = (root.path() / "static").string();
  options.access_secret = "fixed-for-scripts";
  WebServer fixed(options);
  EXPECT_EQ(fixed.access_secret(), "fixed-for-scripts");
  options.access_secret.clear();
  WebServer made(options);
  EXPECT_TRUE(std::regex_match(made.access_secret(), std::regex("[0-9a-f]{64}"))) << made.access_secret();
}

}  // namespace
}  // namespace qv
