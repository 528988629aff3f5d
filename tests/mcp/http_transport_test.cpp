// The tool server inside the web application (in this process): Streamable
// HTTP at /mcp with its sessions and event stream, the legacy SSE transport,
// the request guard on every /mcp path, the client status and install
// routes, and a stop while streams are open.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <optional>
#include <thread>

#include "app/session_state.h"
#include "app/temp_dir.h"
#include "app/web_app.h"
#include "core/text.h"
#include "integration/raw_connection.h"
#include "sandbox/in_process_hub.h"
#include "support/http_client.h"
#include "support/ports.h"
#include "support/serving_console.h"

namespace qv::test {
namespace {

using namespace std::chrono_literals;

// The port is picked before the server binds it and is then handed to the console.
int free_port() { return qv::test::free_loopback_port(); }

// Always includes params, an empty object by default.
Json rpc(int id, const std::string& method, const Json& params = Json::object()) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
}

// A valid initialize reused by every test that needs a Streamable session.
const Json kInitialize = rpc(1, "initialize", {{"protocolVersion", "2025-06-18"}, {"capabilities", Json::object()},
                                               {"clientInfo", {{"name", "test"}, {"version", "1"}}}});

// The web application on a free port, the operator logged in to an
// in-process sandbox hub, HOME and the installation root in temporary folders.
class McpWeb : public ::testing::Test {
 protected:
  // root is the installation root and holds the static folder, work is the automator's workdir,
  // and home is HOME, which the status and install routes use.
  TempDir root, work, home;
  // Declared after the temporary folders, so their paths exist, and before console, so the server
  // starts with these variables set.
  ScopedEnv quorvia_home{"QUORVIA_HOME", root.str()};
  ScopedEnv workdir{"QUORVIA_AUTOMATOR_WORKDIR", work.str()};
  ScopedEnv home_env{"HOME", home.str()};
  // VANTOR_TOKEN is unset so that tool calls can only use the operator's login.
  ScopedEnv no_env_token{"VANTOR_TOKEN", std::nullopt};
  sandbox::InProcessHub hub;
  int port = free_port();
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  // Optional so TearDown and the stop test can destroy the console, and with it stop the server,
  // at a chosen moment.
  std::optional<ServingConsole> console;
  // Points into the console; it must not be used once the console is reset.
  WebServer* server = nullptr;

  void SetUp() override {
    // The page must exist before the console starts, because the console is given the static
    // folder.
    std::filesystem::create_directories(root.path() / "static");
    write_file((root.path() / "static/index.html").string(), "<!doctype html><title>t</title>\n");
    // State is reset before the login is set, so each test starts logged in to the in-process
    // hub's session and nothing else.
    state().reset_for_tests();
    state().set_auth(hub.session(), sandbox::InProcessHub::kBaseUrl, false, false);
    server = &console.emplace(port, (root.path() / "static").string()).server();
  }
  void TearDown() override {
    // The console is destroyed before the state is reset, so the server stops before the login it
    // reads is cleared.
    console.reset();
    state().reset_for_tests();
  }

  // The console's API as a local tool calls it: with the access token.
  std::string auth_line() const { return "Authorization: Bearer " + server->access_secret() + "\r\n"; }
  HttpResponse request(const std::string& method, const std::string& url, const std::string& body = "",
                       HeaderList headers = {}) const {
    // Every request carries the server's access secret; a test only passes the headers it is
    // checking.
    headers.emplace_back("Authorization", "Bearer " + server->access_secret());
    return http_request(method, url, body, headers);
  }
  HttpResponse request_json(const std::string& method, const std::string& url, const Json& body) const {
    return http_json(method, url, body, {{"Authorization", "Bearer " + server->access_secret()}});
  }

  // Sets the content type and an Accept of JSON plus event stream; the session header is added
  // only when one is given, so an empty session tests the missing-header case.
  HttpResponse post(const Json& body, const std::string& session = "", HeaderList extra = {}) {
    extra.emplace_back("Content-Type", "application/json");
    extra.emplace_back("Accept", "application/json, text/event-stream");
    if (!session.empty()) extra.emplace_back("Mcp-Session-Id", session);
    return request("POST", base + "/mcp", body.dump(), extra);
  }
  std::string open_session() {
    auto r = post(kInitialize);
    EXPECT_EQ(r.status, 200) << r.body;
    // The session id comes from the mcp-session-id header of the initialize answer.
    return r.headers["mcp-session-id"];
  }
};

TEST_F(McpWeb, StreamableSessionsFromInitializeToDelete) {
  auto init = post(kInitialize);
  ASSERT_EQ(init.status, 200) << init.body;
  // The initialize answer comes back as plain JSON, not as an event stream.
  EXPECT_NE(init.headers["content-type"].find("application/json"), std::string::npos);
  EXPECT_EQ(init.json()["result"]["protocolVersion"], "2025-06-18");
  const std::string session = init.headers["mcp-session-id"];
  // Session ids are 32 lowercase hex digits.
  EXPECT_TRUE(std::regex_match(session, std::regex("[0-9a-f]{32}"))) << session;

  auto note = post({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}, session);
  // A notification has no id, so it is accepted with 202 and an empty body.
  EXPECT_EQ(note.status, 202);
  EXPECT_EQ(note.body, "");

  // A tool call on the operator's login, without a token argument.
  auto call = post(rpc(2, "tools/call", {{"name", "get_pipeline"}, {"arguments", {{"pipeline_id", "7f3c1a20-crm-0001"}}}}),
                   session, {{"MCP-Protocol-Version", "2025-06-18"}});
  ASSERT_EQ(call.status, 200) << call.body;
  EXPECT_EQ(call.json()["result"]["isError"], false) << call.body;
  // The hub saw the operator's token from the logged-in state, though the call passed none.
  EXPECT_EQ(hub.journal().back()["headers"]["authorization"], "Bearer " + *state().token());

  // Two requests and one notification in a batch give an array of two answers; the notification
  // adds no entry.
  auto batch = post(Json::array({rpc(3, "ping"), {{"jsonrpc", "2.0"}, {"method", "notifications/x"}}, rpc(4, "ping")}),
                    session);
  ASSERT_EQ(batch.status, 200);
  EXPECT_EQ(batch.json().size(), 2u);

  // DELETE ends the session; afterwards both a message and a second DELETE for it get 404.
  EXPECT_EQ(request("DELETE", base + "/mcp", "", {{"Mcp-Session-Id", session}}).status, 200);
  EXPECT_EQ(post(rpc(5, "ping"), session).status, 404);
  EXPECT_EQ(request("DELETE", base + "/mcp", "", {{"Mcp-Session-Id", session}}).status, 404);
}

TEST_F(McpWeb, StreamableRefusals) {
  const std::string session = open_session();
  struct Case {
    std::string what;
    int status;
    HttpResponse response;
  };
  // Responses are collected first and checked in one loop; the open session is used by the cases
  // that need an existing one.
  std::vector<Case> cases;
  cases.push_back({"no session header", 400, post(rpc(2, "ping"))});
  // A well-formed but unknown session gives 404, while a missing header gives 400.
  cases.push_back({"unknown session", 404, post(rpc(2, "ping"), std::string(32, 'a'))});
  cases.push_back({"unsupported version", 400, post(rpc(2, "ping"), session, {{"MCP-Protocol-Version", "1999-01-01"}})});
  // Sent with request() so the broken body goes out as is, without post()'s JSON dump.
  cases.push_back({"not JSON text", 400,
                   request("POST", base + "/mcp", "{oops",
                                {{"Content-Type", "application/json"}, {"Mcp-Session-Id", session}})});
  // The wrong content type is refused with 415 before any session check, as no session header is
  // sent.
  cases.push_back({"not JSON type", 415,
                   request("POST", base + "/mcp", rpc(2, "ping").dump(), {{"Content-Type", "text/plain"}})});
  cases.push_back({"initialize in a batch", 400, post(Json::array({kInitialize, rpc(2, "ping")}))});
  cases.push_back({"stream without session", 400, request("GET", base + "/mcp", "", {{"Accept", "text/event-stream"}})});
  cases.push_back({"stream of unknown session", 404,
                   request("GET", base + "/mcp", "", {{"Accept", "text/event-stream"}, {"Mcp-Session-Id", std::string(32, 'b')}})});
  // A stream request whose Accept lacks text/event-stream gets 406.
  cases.push_back({"stream not accepted", 406,
                   request("GET", base + "/mcp", "", {{"Accept", "application/json"}, {"Mcp-Session-Id", session}})});
  cases.push_back({"other method", 405, request("PUT", base + "/mcp", "{}", {{"Content-Type", "application/json"}})});
  for (const auto& c : cases) {
    EXPECT_EQ(c.response.status, c.status) << c.what << ": " << c.response.body;
    // Every refusal except the 405 carries a JSON-RPC error body.
    if (c.status != 405) {
      EXPECT_EQ(c.response.json()["jsonrpc"], "2.0") << c.what;
    }
  }
  // A refused initialize opens no session.
  auto bad_init = post(rpc(1, "initialize", {{"capabilities", Json::object()}}));
  EXPECT_EQ(bad_init.status, 200);
  EXPECT_EQ(bad_init.json()["error"]["code"], -32602);
  EXPECT_EQ(bad_init.headers.count("mcp-session-id"), 0u);
}

// Reads from a raw connection until `pattern` shows up or `limit` passes.
std::string read_until(RawConnection& c, const std::string& pattern, std::chrono::milliseconds limit,
                       std::string seen = "") {
  // Appends to seen in 100 ms receives until the pattern shows up, the deadline passes or the peer
  // closes; passing earlier text lets a later call find a pattern that already arrived.
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (seen.find(pattern) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    bool closed = false;
    seen += c.receive(100ms, &closed);
    if (closed) break;
  }
  return seen;
}

TEST_F(McpWeb, TheSessionStreamStaysOpenUntilTheSessionEnds) {
  const std::string session = open_session();
  RawConnection stream(port);
  // A raw connection keeps the stream open while other requests are made; the request is written
  // by hand, with the access token.
  ASSERT_TRUE(stream.send("GET /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + auth_line() +
                          "Accept: text/event-stream\r\nMcp-Session-Id: " + session + "\r\n\r\n"));
  // ": ping" is an SSE comment line; seeing it shows the stream is open and being written.
  std::string seen = read_until(stream, ": ping", 3s);
  EXPECT_NE(seen.find("HTTP/1.1 200"), std::string::npos) << seen;
  EXPECT_NE(seen.find("text/event-stream"), std::string::npos) << seen;
  EXPECT_NE(seen.find(": ping"), std::string::npos) << seen;
  // One stream per session.
  auto second = request("GET", base + "/mcp", "", {{"Accept", "text/event-stream"}, {"Mcp-Session-Id", session}});
  // A second stream for the same session is refused with 409 while the first is open.
  EXPECT_EQ(second.status, 409);
  // Ending the session ends its stream with the last chunk.
  ASSERT_EQ(request("DELETE", base + "/mcp", "", {{"Mcp-Session-Id", session}}).status, 200);
  // "0\r\n\r\n" is the last chunk of a chunked body; the search continues from what was already
  // seen.
  seen = read_until(stream, "0\r\n\r\n", 3s, seen);
  EXPECT_NE(seen.find("0\r\n\r\n"), std::string::npos);
}

TEST_F(McpWeb, LegacySseAnswersPostedMessagesOnTheStream) {
  // Held in a unique_ptr so the client can drop the connection midway with reset.
  auto connection = std::make_unique<RawConnection>(port);
  RawConnection& stream = *connection;
  ASSERT_TRUE(stream.send("GET /mcp/sse HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + auth_line() +
                          "Accept: text/event-stream\r\n\r\n"));
  std::string seen = read_until(stream, "session_id=", 3s);
  // Waits for the blank line that ends the endpoint event, so its whole data line is in seen.
  seen = read_until(stream, "\n\n", 1s, seen);
  std::smatch m;
  // Allows \r\n line ends; group 1 is the message path, group 2 the session id.
  ASSERT_TRUE(std::regex_search(seen, m, std::regex("event: endpoint\r?\ndata: (/mcp/messages/\\?session_id=([0-9a-f]{32}))")))
      << seen;
  const std::string endpoint = m[1];

  auto accepted = request("POST", base + endpoint, kInitialize.dump(), {{"Content-Type", "application/json"}});
  // Legacy posts are only acknowledged with 202 "Accepted"; the JSON-RPC answer comes on the
  // stream as "event: message".
  EXPECT_EQ(accepted.status, 202);
  EXPECT_EQ(accepted.body, "Accepted");
  // The initialize answer carries the server name "quorvia-automator", which marks its arrival on
  // the stream.
  seen = read_until(stream, "quorvia-automator", 3s, seen);
  EXPECT_NE(seen.find("event: message"), std::string::npos) << seen;
  auto call = request("POST", base + endpoint,
                           rpc(7, "tools/call", {{"name", "get_notification_count"}}).dump(),
                           {{"Content-Type", "application/json"}});
  EXPECT_EQ(call.status, 202);
  // Answers on the stream are compact JSON, so the id appears as "id":7 with no spaces.
  seen = read_until(stream, "\"id\":7", 3s, seen);
  EXPECT_NE(seen.find("\"isError\":false"), std::string::npos) << seen;

  // No session_id or a malformed one gives 400; a well-formed but unknown one gives 404.
  EXPECT_EQ(request("POST", base + "/mcp/messages/", "{}", {{"Content-Type", "application/json"}}).status, 400);
  EXPECT_EQ(request("POST", base + "/mcp/messages/?session_id=xyz", "{}").status, 400);
  EXPECT_EQ(request("POST", base + "/mcp/messages/?session_id=" + std::string(32, 'c'), "{}").status, 404);
  // A Streamable session is not a legacy one.
  const std::string streamable = open_session();
  // A Streamable session id is unknown on the legacy path.
  EXPECT_EQ(request("POST", base + "/mcp/messages/?session_id=" + streamable, "{}").status, 404);

  // The client goes: its session ends once the server notices.
  connection.reset();
  int status = 0;
  for (int i = 0; i < 60 && status != 404; ++i) {
    std::this_thread::sleep_for(100ms);
    status = request("POST", base + endpoint, rpc(8, "ping").dump(), {{"Content-Type", "application/json"}}).status;
  }
  EXPECT_EQ(status, 404);
}

// Every transport path refuses a foreign Origin, a cross-site fetch and a
// foreign Host, reads included.
TEST_F(McpWeb, GuardRefusesForeignOriginsAndHostsOnEveryMcpPath) {
  const std::string session = open_session();
  const std::string host = "127.0.0.1:" + std::to_string(port);
  struct Target {
    std::string method, path, extra;
  };
  // The messages target uses an unknown session id: 403 rather than 404 shows the guard answers
  // before any session lookup.
  const std::vector<Target> targets = {
      {"POST", "/mcp", "Content-Type: application/json\r\nContent-Length: 2\r\n"},
      {"GET", "/mcp", "Accept: text/event-stream\r\nMcp-Session-Id: " + session + "\r\n"},
      {"DELETE", "/mcp", "Mcp-Session-Id: " + session + "\r\n"},
      {"GET", "/mcp/sse", "Accept: text/event-stream\r\n"},
      {"POST", "/mcp/messages/?session_id=" + std::string(32, 'd'), "Content-Type: application/json\r\nContent-Length: 2\r\n"},
  };
  // Every header set still includes the valid access token, added below, so a good token does not
  // get a request past the guard.
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {"Host: " + host + "\r\nOrigin: http://evil.example.com\r\n", "foreign origin"},
      {"Host: " + host + "\r\nOrigin: http://localhost:1\r\n", "another local port"},
      {"Host: " + host + "\r\nSec-Fetch-Site: cross-site\r\n", "cross-site fetch"},
      {"Host: evil.example.com\r\n", "foreign host"},
      {"Host: evil.example.com\r\nOrigin: http://evil.example.com\r\n", "rebinding"},
  };
  for (const auto& t : targets)
    for (const auto& [headers, what] : refusals) {
      RawConnection c(port);
      // POSTs send the two-byte body that their Content-Length: 2 announces.
      ASSERT_TRUE(c.send(t.method + " " + t.path + " HTTP/1.1\r\n" + headers + auth_line() + t.extra +
                         "Connection: close\r\n\r\n" +
                         (t.method == "POST" ? "{}" : "")));
      bool closed = false;
      std::string answer = c.receive(2s, &closed);
      // rfind from position 0 checks that the answer starts with the 403 status line.
      EXPECT_EQ(answer.rfind("HTTP/1.1 403", 0), 0u) << t.method << " " << t.path << " (" << what << "): " << answer;
    }
  // The session survived every refused DELETE.
  EXPECT_EQ(post(rpc(2, "ping"), session).status, 200);
  // The page's own origin passes.
  EXPECT_EQ(post(rpc(3, "ping"), session, {{"Origin", base}}).status, 200);
}

TEST_F(McpWeb, LoggedOutCallsAskForAToken) {
  const std::string session = open_session();
  // The login is cleared after the session is opened; the session stays, but its calls now have no
  // token.
  state().clear_auth();
  auto call = post(rpc(2, "tools/call", {{"name", "list_pipelines"}}), session);
  ASSERT_EQ(call.status, 200);
  EXPECT_EQ(call.json()["result"]["isError"], true);
  // A missing token is a tool result with isError set and text starting "ERROR: Vantor token is
  // required.", not a JSON-RPC error.
  EXPECT_EQ(call.json()["result"]["content"][0]["text"].get<std::string>().rfind("ERROR: Vantor token is required.", 0), 0u);
  auto resource = post(rpc(3, "resources/read", {{"uri", "quorvia://pipelines"}}), session);
  // A resource read without a token answers text holding an "error" key rather than failing.
  EXPECT_NE(resource.json()["result"]["contents"][0]["text"].get<std::string>().find("\"error\""), std::string::npos);
}

TEST_F(McpWeb, StatusAndInstallRoutesUseTheHomeFolder) {
  auto status = request("GET", base + "/api/mcp/status");
  ASSERT_EQ(status.status, 200);
  // The config path follows the HOME the fixture set.
  EXPECT_EQ(status.json()["cursor"]["configPath"], (home.path() / ".cursor/mcp.json").string());
  EXPECT_EQ(status.json()["cursor"]["installed"], false);

  auto none = request_json("POST", base + "/api/mcp/install", Json{{"clients", Json::array()}});
  EXPECT_EQ(none.status, 400);
  // Refusals from the install route carry their message in "detail".
  EXPECT_EQ(none.json()["detail"], "No clients selected");
  auto bad = request_json("POST", base + "/api/mcp/install", Json{{"clients", {"vim"}}});
  EXPECT_EQ(bad.status, 500);
  // With only unknown clients the route answers 500, and the detail is that client's error alone.
  EXPECT_EQ(bad.json()["detail"], "Unknown client: vim");

  auto ok = request_json("POST", base + "/api/mcp/install", Json{{"clients", {"cursor"}}});
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.json()["success"], true);
  EXPECT_EQ(ok.json()["message"], "MCP server configured for: cursor. Restart the client app(s) to activate.");
  Json entry = parse_json(read_file((home.path() / ".cursor/mcp.json").string()))["mcpServers"]["quorvia"];
  // The written entry points at quorvia-mcp beside this test's executable, with the fixture's root
  // as QUORVIA_HOME.
  EXPECT_EQ(entry["command"], executable_dir() + "/quorvia-mcp");
  EXPECT_EQ(entry["env"]["QUORVIA_HOME"], root.str());
  EXPECT_EQ(request("GET", base + "/api/mcp/status").json()["cursor"]["installed"], true);
}

// Streams end cleanly (with their last chunk) when the server stops, and
// the stop does not wait for them.
TEST_F(McpWeb, StopEndsOpenStreamsCleanly) {
  const std::string session = open_session();
  // Shared header block for both streams: the host, Connection: close and the access token.
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n" + auth_line();
  RawConnection streamable(port), legacy(port);
  ASSERT_TRUE(streamable.send("GET /mcp HTTP/1.1\r\n" + host + "Accept: text/event-stream\r\nMcp-Session-Id: " +
                              session + "\r\n\r\n"));
  ASSERT_TRUE(legacy.send("GET /mcp/sse HTTP/1.1\r\n" + host + "\r\n"));
  // Waits until each stream's headers or endpoint event arrive, so both streams are open before
  // the stop.
  std::string a = read_until(streamable, "text/event-stream", 2s);
  std::string b = read_until(legacy, "endpoint", 2s);
  auto started = std::chrono::steady_clock::now();
  console.reset();  // stops the server and joins its thread
  server = nullptr;
  // Stopping takes under 1.5 s although two streams are still open.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
  // After the stop each stream still ends with the last chunk.
  EXPECT_NE(read_until(streamable, "0\r\n\r\n", 1s, a).find("0\r\n\r\n"), std::string::npos);
  EXPECT_NE(read_until(legacy, "0\r\n\r\n", 1s, b).find("0\r\n\r\n"), std::string::npos);
}

}  // namespace
}  // namespace qv::test
