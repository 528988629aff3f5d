// Rules of the hub client that need no hub: URL normalisation, the request
// dump (masking, trimming), the wrapped error of a failed transport, and the
// pipeline list's reading of an answer.
#include <gtest/gtest.h>

#include <mutex>

#include "core/errors.h"
#include "core/text.h"
#include "hub/hub_operations.h"
#include "hub/vantor_client.h"
#include "log/log.h"

using qv::Json;

namespace {

// Collects the messages logged while alive (through a capture on this thread).
struct Messages {
  // Each pair holds the level and the message with the timestamp and level prefix removed.
  std::vector<std::pair<qv::LogLevel, std::string>> lines;
  int id;
  Messages() {
    qv::get_logger();
    id = qv::add_log_handler([this](qv::LogLevel l, const std::string& line) {
      // "YYYY-MM-DD HH:MM:SS,mmm - LEVEL - message"
      size_t first = line.find(" - ");
      // The message starts three characters after the second " - " separator. For "T - INFO - hi",
      // first is 1, second is 8 and substr(11) gives "hi". A " - " inside the message itself is
      // kept.
      size_t second = line.find(" - ", first + 3);
      lines.emplace_back(l, line.substr(second + 3));
    });
  }
  ~Messages() { qv::remove_log_handler(id); }
  std::string all() const {
    std::string out;
    for (auto& [l, m] : lines) out += m + "\n";
    return out;
  }
  // A line counts only when both its level and its whole message match exactly.
  bool has(qv::LogLevel level, const std::string& message) const {
    for (auto& [l, m] : lines)
      if (l == level && m == message) return true;
    return false;
  }
};

// A port on this machine that nothing listens on.
const char* kClosedUrl = "http://127.0.0.1:9";

}  // namespace

TEST(VantorClient, UrlNormalisation) {
  struct Case {
    const char* given;
    std::optional<bool> use_ssl;
    const char* expected;
  };
  // A URL without a scheme gets https or http from use_ssl. http is raised to https when use_ssl
  // is set, but https is never lowered. The scheme is matched without case while the host and path
  // keep their case, a trailing slash is dropped, other schemes are left alone, and an empty
  // scheme before "://" is replaced.
  std::vector<Case> cases = {
      {"hub.example:1717", true, "https://hub.example:1717"},
      {"hub.example:1717", false, "http://hub.example:1717"},
      {"https://hub.example:1717", false, "https://hub.example:1717"},
      {"http://hub.example", true, "https://hub.example"},
      {"HTTP://Hub.example:8080/base", true, "https://Hub.example:8080/base"},
      {"http://hub.example:1717/", false, "http://hub.example:1717"},
      {"ftp://hub.example", true, "ftp://hub.example"},
      {"://hub.example", false, "http://hub.example"},
      {"10.1.2.3", false, "http://10.1.2.3"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.given);
    qv::VantorClient client(c.given, c.use_ssl, false);
    EXPECT_EQ(client.base_url(), c.expected);
    // Every case gives use_ssl a value, and normalize_base_url takes it as a plain bool.
    EXPECT_EQ(qv::normalize_base_url(c.given, *c.use_ssl), c.expected);
    EXPECT_EQ(client.use_ssl(), *c.use_ssl);
  }
}

TEST(VantorClient, TlsOptionsFromEnvironment) {
  struct Case {
    const char* ssl_enabled;
    const char* skip_verify;
    const char* url;
    bool verify;
  };
  // "TRUE" turns SSL on but "yes" does not. An SSL_SKIP_VERIFY of "True" turns verification off,
  // while "false" or an empty value keep it on.
  std::vector<Case> cases = {{"TRUE", "false", "https://h:1", true},
                             {"yes", "True", "http://h:1", false},
                             {"", "", "http://h:1", true}};
  // The variables are process-wide, so the old values are saved and put back after the loop. The
  // EXPECT checks do not abort, so the restore still runs when a case fails.
  auto old_ssl = qv::get_env("SSL_ENABLED");
  auto old_skip = qv::get_env("SSL_SKIP_VERIFY");
  for (auto& c : cases) {
    qv::set_env("SSL_ENABLED", c.ssl_enabled);
    qv::set_env("SSL_SKIP_VERIFY", c.skip_verify);
    qv::VantorClient client("h:1");
    EXPECT_EQ(client.base_url(), c.url) << c.ssl_enabled;
    EXPECT_EQ(client.verify_ssl(), c.verify) << c.skip_verify;
  }
  old_ssl ? qv::set_env("SSL_ENABLED", *old_ssl) : qv::unset_env("SSL_ENABLED");
  old_skip ? qv::set_env("SSL_SKIP_VERIFY", *old_skip) : qv::unset_env("SSL_SKIP_VERIFY");
}

TEST(VantorClient, ConstructionAndReconfigurationLines) {
  // The saved values are restored in the destructor, so the environment comes back even when an
  // ASSERT leaves the test early.
  struct RestoreEnv {
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
    RestoreEnv() {
      for (const char* name : {"VANTOR_URL", "SSL_ENABLED", "SSL_SKIP_VERIFY"}) saved.emplace_back(name, qv::get_env(name));
    }
    ~RestoreEnv() {
      for (auto& [name, value] : saved) value ? qv::set_env(name, *value) : qv::unset_env(name);
    }
  } restore;
  qv::unset_env("SSL_SKIP_VERIFY");
  // Index 2 is SSL_SKIP_VERIFY. Recording it as unset makes the destructor leave it unset and
  // makes the final loop expect it unset.
  restore.saved[2].second = std::nullopt;
  Messages log;
  // The reconfiguration line prints the bool as True and the missing skip_verify as None. The
  // https upgrade is logged before the client reports its final settings.
  auto client = qv::configure_vantor("hub.example:1717", true, std::nullopt);
  EXPECT_TRUE(log.has(qv::LogLevel::Info,
                      "Reconfiguring Vantor client: base_url=hub.example:1717, use_ssl=True, skip_verify=None"))
      << log.all();
  EXPECT_TRUE(log.has(qv::LogLevel::Info,
                      "SSL enabled: Changed Vantor URL from http://hub.example:1717 to https://hub.example:1717"))
      << log.all();
  EXPECT_TRUE(log.has(qv::LogLevel::Info,
                      "Initializing VantorClient with: URL=https://hub.example:1717, SSL=True, verify=True"))
      << log.all();
  // The environment is never rewritten: settings travel as values.
  for (auto& [name, value] : restore.saved) EXPECT_EQ(qv::get_env(name), value) << name;
  EXPECT_TRUE(client->verify_ssl());
  // configure_vantor also installs the new client as the shared one that vantor_client returns.
  EXPECT_EQ(qv::vantor_client(), client);
}

TEST(VantorClient, PasswordMaskingAtAnyDepth) {
  Json value = Json::parse(R"({
    "password": "p1", "userPassword": "p2", "PASSWORD_HASH": "p3", "name": "n",
    "hostConfig": {"host": "h", "password": "p4", "nested": [{"dbPassword": "p5", "port": 1}]},
    "list": [{"password": {"deep": "p6"}}, "password"]
  })");
  // Keys containing "password" in any case are masked at any depth, through both objects and
  // arrays. A masked value is replaced whole, even when it is an object, as with {"deep": "p6"}. A
  // string element that merely equals "password" is a value, not a key, so it is kept. The input
  // is not changed.
  Json masked = qv::mask_passwords(value);
  std::string text = masked.dump();
  for (const char* secret : {"p1", "p2", "p3", "p4", "p5", "p6"})
    EXPECT_EQ(text.find(std::string("\"") + secret + "\""), std::string::npos) << secret;
  EXPECT_EQ(masked["hostConfig"]["nested"][0]["dbPassword"], "*******");
  EXPECT_EQ(masked["hostConfig"]["nested"][0]["port"], 1);
  EXPECT_EQ(masked["list"][0]["password"], "*******");
  EXPECT_EQ(masked["list"][1], "password");
  EXPECT_EQ(masked["name"], "n");
  EXPECT_EQ(value["password"], "p1") << "the caller's value is not changed";
}

TEST(VantorClient, ResponseTrimming) {
  struct Case {
    std::string text;
    std::string expected;
  };
  std::string ten_thousand(10000, 'a');
  std::string long_text = ten_thousand + std::string(2000, 'b');
  // 10001 characters of two bytes each: cut after the 10000th character.
  std::string wide;
  for (int i = 0; i < 10001; ++i) wide += "\xC3\xA9";
  std::vector<Case> cases = {
      {"short", "Response: short"},
      {ten_thousand, "Response: " + ten_thousand},
      {long_text, "Response (trimmed to 10000 of 12000 chars): " + ten_thousand + "\xE2\x80\xA6"},
      {wide, "Response (trimmed to 10000 of 10001 chars): " + wide.substr(0, 20000) + "\xE2\x80\xA6"},
  };
  for (auto& c : cases) EXPECT_EQ(qv::response_log_text(c.text), c.expected) << c.text.substr(0, 20);
}

TEST(FetchVantor, RequestDumpAndWrappedTransportError) {
  // Nothing listens on the closed port, so every request fails in the transport and no response
  // ever arrives.
  qv::set_vantor_client(std::make_shared<qv::VantorClient>(kClosedUrl, false, false));
  Messages log;
  qv::RequestOptions options;
  options.token = "secret-token-123";
  options.params = {{"include_secrets", "true"}, {"a b", "c&d"}};
  options.headers = {{"X-Trace", "t1"}, {"Authorization", "Bearer other-secret"}};
  options.body = Json::parse(R"({"name": "n", "hostCredentials": {"password": "hunter2"}, "ü": "ö"})");
  try {
    qv::fetch_vantor("/pipelines/p1/config", "put", options);
    FAIL() << "nothing listens there";
  } catch (const qv::VantorRequestError& e) {
    // The method is shown upper-cased in the message. Status 0 and the missing " | Response: "
    // part mark a failure with no HTTP answer.
    EXPECT_EQ(std::string(e.what()).rfind("Vantor request PUT /pipelines/p1/config failed: ", 0), 0u) << e.what();
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(std::string(e.what()).find(" | Response: "), std::string::npos);
  }
  // The dump is logged at Debug level in this exact order. Header values and query values are
  // masked by the same rule as body keys. The body is printed with two-space indents and keeps its
  // non-ASCII text as it was given.
  std::vector<std::string> expected = {
      "\n" + std::string(80, '='),
      "[API REQUEST] PUT /pipelines/p1/config",
      "\nQuery Parameters:",
      "  include_secrets: *******",  // one masking rule for every dump
      "  a b: c&d",
      "\nCustom Headers:",
      "  X-Trace: t1",
      "  Authorization: *******",
      "\nRequest Body:",
      "{\n  \"name\": \"n\",\n  \"hostCredentials\": \"*******\",\n  \"ü\": \"ö\"\n}",
      std::string(40, '-'),
  };
  // The ASSERT stops the test before the loop could index past the captured lines.
  ASSERT_GE(log.lines.size(), expected.size()) << log.all();
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(log.lines[i].second, expected[i]) << i;
    EXPECT_EQ(log.lines[i].first, qv::LogLevel::Debug) << i;
  }
  // A second line of 80 '=' characters, this time followed by a newline, is logged separately as
  // well.
  EXPECT_TRUE(log.has(qv::LogLevel::Debug, std::string(80, '=') + "\n")) << log.all();
  bool failed_line = false;
  for (auto& [l, m] : log.lines)
    if (l == qv::LogLevel::Error && m.rfind("API request failed: ", 0) == 0) failed_line = true;
  EXPECT_TRUE(failed_line) << log.all();
  std::string all = log.all();
  // The token, the custom Authorization value and the body password must not appear in any
  // captured line.
  for (const char* secret : {"hunter2", "secret-token-123", "other-secret"})
    EXPECT_EQ(all.find(secret), std::string::npos) << secret;
}

TEST(FetchVantor, BinaryBodyAndTextBodyDumps) {
  qv::set_vantor_client(std::make_shared<qv::VantorClient>(kClosedUrl, false, false));
  struct Case {
    std::optional<Json> body;
    std::optional<std::string> raw;
    std::string shown;
  };
  // A raw body is shown only by its byte count. A JSON string body is printed without quotes. An
  // array body is pretty-printed with its "Password" key masked regardless of case.
  std::vector<Case> cases = {
      {std::nullopt, std::string("\x01\x02\x03\x04\x05", 5), "<binary payload: 5 bytes>"},
      {Json("plain text"), std::nullopt, "plain text"},
      {Json::array({1, Json{{"Password", "x"}}}), std::nullopt, "[\n  1,\n  {\n    \"Password\": \"*******\"\n  }\n]"},
  };
  for (auto& c : cases) {
    // The capture is made inside the loop, so each case checks only its own request's lines.
    Messages log;
    qv::RequestOptions options;
    options.body = c.body;
    options.raw_body = c.raw;
    EXPECT_THROW(qv::fetch_vantor("/x", "POST", options), qv::VantorRequestError);
    EXPECT_TRUE(log.has(qv::LogLevel::Debug, "\nRequest Body:")) << log.all();
    EXPECT_TRUE(log.has(qv::LogLevel::Debug, c.shown)) << log.all();
  }
}

TEST(FetchVantor, UnsupportedMethod) {
  qv::set_vantor_client(std::make_shared<qv::VantorClient>(kClosedUrl, false, false));
  try {
    qv::fetch_vantor("/x", "head");
    FAIL();
  } catch (const qv::VantorRequestError& e) {
    // The wrapper upper-cases the method in its prefix, but the inner message keeps the caller's
    // "head" as it was given.
    EXPECT_STREQ(e.what(), "Vantor request HEAD /x failed: Unsupported HTTP method: head");
  }
  qv::VantorClient client(kClosedUrl, false, false);
  // Called directly, the client throws the plain qv::Error for a method it does not support,
  // without the request wrapper.
  EXPECT_THROW(client.request("/x", "OPTIONS"), qv::Error);
}

TEST(PipelineList, EntriesOfAnAnswer) {
  Json answer = Json::parse(R"([
    {"pipelineId": "p1", "name": "Sales", "description": "d", "isInMaintenanceMode": true},
    {"id": 42, "name": null},
    {"pipelineId": "", "pipeline_id": "p3", "description": "only d"},
    {"name": "no id"},
    "junk",
    {"pipelineId": "p4", "isInMaintenanceMode": false, "id": "ignored"}
  ])");
  // An id comes from pipelineId, from pipeline_id when pipelineId is empty, or from a numeric id
  // turned into text. pipelineId wins over id when both are present. Entries with no id and
  // non-object items are dropped. A null or missing name or description stays unset, and a missing
  // isInMaintenanceMode reads as false.
  auto entries = qv::pipeline_entries(answer);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].id, "p1");
  EXPECT_EQ(entries[0].name, "Sales");
  EXPECT_EQ(entries[0].description, "d");
  EXPECT_TRUE(entries[0].is_in_maintenance_mode);
  EXPECT_EQ(entries[1].id, "42");
  EXPECT_EQ(entries[1].name, std::nullopt);
  EXPECT_EQ(entries[1].description, std::nullopt);
  EXPECT_FALSE(entries[1].is_in_maintenance_mode);
  EXPECT_EQ(entries[2].id, "p3");
  EXPECT_EQ(entries[2].description, "only d");
  EXPECT_EQ(entries[3].id, "p4");
  // Only a top-level array is read, so the same list wrapped under "items" gives no entries.
  EXPECT_TRUE(qv::pipeline_entries(Json::object({{"items", answer}})).empty());
}
