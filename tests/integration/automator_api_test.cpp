// The web application's small routes driven over HTTP against a real
// Automator process and the sandbox hub process.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "automator_process.h"
#include "support/sandbox_process.h"

namespace fs = std::filesystem;

namespace qv::test {
namespace {

class AutomatorApi : public ::testing::Test {
 protected:
  SandboxProcess hub;
  AutomatorProcess app;

  void login_demo() {
    auto r = app.login(hub.base_url(), SandboxProcess::kDemoUser, SandboxProcess::kDemoPassword);
    ASSERT_EQ(r.status, 200) << r.body;
  }
  // Journal entries whose method and path match.
  std::vector<Json> sent(const std::string& method, const std::string& path) {
    std::vector<Json> out;
    for (const auto& e : hub.journal())
      if (e["method"] == method && e["path"] == path) out.push_back(e);
    return out;
  }
};

TEST_F(AutomatorApi, PageNamesFingerprintedAssetsAndSmallRoutesAnswer) {
  auto page = app.get("/");
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.headers["content-type"].find("text/html"), std::string::npos);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(page.body, m, std::regex(R"(/static/app\.([0-9a-f]{12})\.js)")));
  EXPECT_TRUE(fs::exists(app.root() / "static" / ("app." + m[1].str() + ".js")));
  EXPECT_TRUE(std::regex_search(page.body, std::regex(R"(/static/styles\.[0-9a-f]{12}\.css)")));
  auto script = app.get("/static/app." + m[1].str() + ".js");
  EXPECT_EQ(script.status, 200);
  EXPECT_EQ(script.body, "console.log('automator');\n");
  EXPECT_EQ(app.get("/static/missing.js").status, 404);
  // Nothing outside the static folder is reachable through it.
  for (const std::string path : {"/static/../automator_app/VERSION", "/static/%2e%2e/automator_app/VERSION",
                                 "/static/..%2fautomator_app%2fVERSION", "/static//etc/passwd"})
    EXPECT_EQ(raw_status(app.port(), "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(app.port()) +
                                         "\r\nConnection: close\r\n\r\n"),
              404)
        << path;

  EXPECT_EQ(app.get("/api/healthz").json(), Json({{"status", "ok"}}));
  EXPECT_EQ(app.get("/api/version").json(), Json({{"version", "3.2.1"}}));
  EXPECT_EQ(app.get("/api/run/current").json().dump(), R"({"run":null})");
  auto nope = app.get("/api/no-such-route");
  EXPECT_EQ(nope.status, 404);
  EXPECT_EQ(nope.json()["detail"], "Not Found");
  EXPECT_EQ(page.headers.count("access-control-allow-origin"), 0u);
}

TEST_F(AutomatorApi, LoginRefusedThenAcceptedThenRefusedKeepsEarlierToken) {
  auto before = app.get("/api/state").json();
  EXPECT_FALSE(before["tokenPresent"]);
  EXPECT_TRUE(before["useSsl"]);
  EXPECT_TRUE(before["skipVerify"]);

  auto refused = app.login(hub.base_url(), "demo", "wrong-password");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.json(), (Json{{"detail", "Wrong user name or password."}, {"reason", "credentials"},
                                  {"field", "password"}}));
  EXPECT_FALSE(app.get("/api/state").json()["tokenPresent"]);

  hub.clear_journal();
  auto ok = app.post("/api/login", Json{{"base_url", "  " + hub.base_url() + "  "},
                                        {"username", "demo"},
                                        {"password", SandboxProcess::kDemoPassword},
                                        {"enable_scheduling", false}});
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.json().dump(), R"({"success":true,"message":"Authentication successful","logs":null})");
  auto logins = sent("POST", "/authentication/login");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0]["body"], Json({{"username", "demo"}, {"password", SandboxProcess::kDemoPassword}}));

  auto after = app.get("/api/state").json();
  EXPECT_TRUE(after["tokenPresent"]);
  EXPECT_EQ(after["baseUrl"], hub.base_url());
  EXPECT_EQ(after["useSsl"], false);
  EXPECT_EQ(after["skipVerify"], false);
  EXPECT_EQ(after["enableScheduling"], false);
  EXPECT_EQ(after["createTables"], true);

  EXPECT_EQ(app.login(hub.base_url(), "demo", "wrong-again").status, 401);
  EXPECT_TRUE(app.get("/api/state").json()["tokenPresent"]);
  // The client points at the same hub, so the kept token still works.
  EXPECT_EQ(app.get("/api/pipelines").status, 200);

  // The password is never written to the Automator's output.
  std::string output = app.process().output() + app.process().error_output();
  EXPECT_EQ(output.find(SandboxProcess::kDemoPassword), std::string::npos);
  EXPECT_EQ(output.find("wrong-password"), std::string::npos);
}

TEST_F(AutomatorApi, MissingLoginFieldsAre422) {
  auto r = app.post("/api/login", Json{{"username", "demo"}});
  EXPECT_EQ(r.status, 422);
  Json detail = r.json()["detail"];
  ASSERT_TRUE(detail.is_array());
  std::set<std::string> fields;
  for (auto& d : detail) fields.insert(d["loc"][1].get<std::string>());
  EXPECT_EQ(fields, (std::set<std::string>{"baseUrl", "password"}));
  EXPECT_EQ(app.post("/api/login").status, 422);
  EXPECT_EQ(app.request("POST", "/api/login", "{oops", {{"Content-Type", "application/json"}}).status, 422);
}

TEST_F(AutomatorApi, PipelinesNeedLoginThenComeInHubOrder) {
  auto r = app.get("/api/pipelines");
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.json()["detail"], "Authentication required");
  login_demo();
  hub.clear_journal();
  r = app.get("/api/pipelines");
  ASSERT_EQ(r.status, 200) << r.body;
  Json list = r.json()["pipelines"];
  ASSERT_GE(list.size(), 2u);
  EXPECT_EQ(list[0], Json({{"id", "7f3c1a20-crm-0001"},
                           {"name", "CRM to Warehouse"},
                           {"description", list[0]["description"]},
                           {"isInMaintenanceMode", false}}));
  for (auto& p : list) EXPECT_EQ(p.size(), 4u);
  bool hr_in_maintenance = false;
  for (auto& p : list) hr_in_maintenance |= p["id"] == "7f3c1a20-hr-0004" && p["isInMaintenanceMode"] == true;
  EXPECT_TRUE(hr_in_maintenance);
  auto calls = sent("GET", "/pipelines");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0]["headers"]["authorization"].get<std::string>().find("Bearer "), std::string::npos);
}

TEST_F(AutomatorApi, HubFailureOnPipelinesIs500WithTheErrorText) {
  login_demo();
  hub.fail(Json{{"method", "GET"}, {"path", "^/pipelines$"}, {"status", 503}});
  auto r = app.get("/api/pipelines");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.json()["detail"].get<std::string>().rfind("Vantor request GET /pipelines failed: ", 0), 0u) << r.body;
}

TEST_F(AutomatorApi, PipelineAgentsAskTheConfigWithoutSecrets) {
  EXPECT_EQ(app.get("/api/pipeline/7f3c1a20-crm-0001/agents").status, 401);
  login_demo();
  hub.clear_journal();
  auto r = app.get("/api/pipeline/7f3c1a20-crm-0001/agents");
  ASSERT_EQ(r.status, 200) << r.body;
  Json agents = r.json();
  EXPECT_EQ(agents["sourceAgentType"], "SOURCE");
  EXPECT_EQ(agents["sourceAgentTag"], "postgresql");
  EXPECT_EQ(agents["targetAgentType"], "TARGET");
  EXPECT_EQ(agents["targetAgentTag"], "snowflake");
  // Every agent with its ID, role and type, and the certificate types offered.
  ASSERT_EQ(agents["agents"].size(), 2u);
  EXPECT_EQ(agents["agents"][0]["agentId"], "agt-crm-pg-src");
  EXPECT_EQ(agents["agents"][0]["role"], "SOURCE");
  EXPECT_EQ(agents["agents"][0]["typeName"], "PostgreSQL");
  EXPECT_EQ(agents["agents"][1]["agentId"], "agt-wh-snow-tgt");
  EXPECT_EQ(agents["agents"][1]["role"], "TARGET");
  EXPECT_EQ(agents["certificateTypes"], Json::array({"truststore", "keystore"}));
  auto calls = sent("GET", "/pipelines/7f3c1a20-crm-0001/config");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0]["query"].empty()) << calls[0]["query"].dump();

  // An encoded "/" stays inside the identifier on its way to the hub.
  hub.clear_journal();
  auto odd = app.get("/api/pipeline/a%2Fb/agents");
  EXPECT_EQ(odd.status, 404);  // the hub's 404 stays a 404
  EXPECT_EQ(odd.json()["detail"], "Pipeline a/b does not exist on this hub");
  EXPECT_EQ(sent("GET", "/pipelines/a%2Fb/config").size(), 1u) << hub.journal().dump();

  auto empty = app.get("/api/pipeline/7f3c1a20-new-0008/agents");
  ASSERT_EQ(empty.status, 200);
  EXPECT_TRUE(empty.json()["sourceAgentTag"].is_null());
}

TEST_F(AutomatorApi, CertificateUploadSendsRawBytesWithExtension) {
  std::vector<FormPart> parts = {{"pipelineId", "7f3c1a20-crm-0001", std::nullopt},
                                 {"agentId", "agt-crm-pg-src", std::nullopt},
                                 {"certificateType", "truststore", std::nullopt},
                                 {"file", std::string("\x01\x02cert-bytes\xff", 13), std::string("mycert")}};
  EXPECT_EQ(app.post_form("/api/agent/certificate/upload", parts).status, 401);
  login_demo();
  hub.clear_journal();
  auto r = app.post_form("/api/agent/certificate/upload", parts);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["message"], "Certificate uploaded successfully for agent agt-crm-pg-src");
  auto calls = sent("PUT", "/pipelines/7f3c1a20-crm-0001/agents/agt-crm-pg-src/config/certificate/truststore");
  ASSERT_EQ(calls.size(), 1u) << hub.journal().dump();
  EXPECT_EQ(calls[0]["headers"]["certificate-ext"], "crt");
  ASSERT_TRUE(calls[0].contains("rawBodyBase64")) << calls[0].dump();
  EXPECT_EQ(base64_decode(calls[0]["rawBodyBase64"].get<std::string>()), parts[3].content);

  parts[3].filename = "Store.JKS";
  parts[3].content = "jks";
  hub.clear_journal();
  ASSERT_EQ(app.post_form("/api/agent/certificate/upload", parts).status, 200);
  auto second = sent("PUT", "/pipelines/7f3c1a20-crm-0001/agents/agt-crm-pg-src/config/certificate/truststore");
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0]["headers"]["certificate-ext"], "jks");

  parts[3].content = "";
  auto empty = app.post_form("/api/agent/certificate/upload", parts);
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(empty.json()["detail"], "Certificate file is empty");
  parts.pop_back();
  auto none = app.post_form("/api/agent/certificate/upload", parts);
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(none.json()["detail"], "No file provided");

  hub.fail(Json{{"method", "PUT"}, {"path", "/config/certificate/"}, {"status", 500}});
  parts.push_back({"file", "x", std::string("a.pem")});
  auto failed = app.post_form("/api/agent/certificate/upload", parts);
  EXPECT_EQ(failed.status, 502);  // the hub failed, not the Automator
  EXPECT_EQ(failed.json()["detail"].get<std::string>().rfind("Failed to upload certificate: the hub failed", 0), 0u);
}

// The hub's refusals in words with their status: an agent that is not in the
// pipeline and a pipeline that does not exist are 404s, never a 500 with the
// hub's path and JSON.
TEST_F(AutomatorApi, CertificateRefusalsSayWhatIsMissing) {
  login_demo();
  struct Case {
    std::string pipeline, agent;
    int status;
    std::string detail_start;
  };
  for (const auto& c : std::vector<Case>{
           {"7f3c1a20-crm-0001", "agt-erp-db2i-src", 404,
            "Failed to upload certificate: agent agt-erp-db2i-src is not in pipeline 7f3c1a20-crm-0001"},
           {"no-such-pipeline", "agt-crm-pg-src", 404,
            "Failed to upload certificate: pipeline no-such-pipeline does not exist on this hub"},
       }) {
    auto r = app.post_form("/api/agent/certificate/upload", {{"pipelineId", c.pipeline, std::nullopt},
                                                             {"agentId", c.agent, std::nullopt},
                                                             {"certificateType", "truststore", std::nullopt},
                                                             {"file", "pem", std::string("ca.pem")}});
    EXPECT_EQ(r.status, c.status) << r.body;
    const std::string detail = r.json()["detail"];
    EXPECT_EQ(detail.rfind(c.detail_start, 0), 0u) << detail;
    EXPECT_EQ(detail.find("/pipelines/"), std::string::npos) << detail;
  }
}

TEST_F(AutomatorApi, LogoutRemovesTokenFileAndKeepsBaseUrl) {
  login_demo();
  fs::path token_file = app.root() / ".quorvia_mcp_token";
  ASSERT_TRUE(fs::exists(token_file));
  struct stat st{};
  ASSERT_EQ(::stat(token_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string content = read_file(token_file.string());
  std::vector<std::string> lines = split(content, '\n');
  ASSERT_GE(lines.size(), 4u);
  EXPECT_FALSE(lines[0].empty());
  EXPECT_EQ(lines[1], hub.base_url());
  EXPECT_EQ(lines[2], "SSL_ENABLED=False");
  EXPECT_EQ(lines[3], "SSL_SKIP_VERIFY=False");

  auto out = app.post("/api/logout");
  ASSERT_EQ(out.status, 200);
  EXPECT_EQ(out.json()["message"], "Logged out");
  EXPECT_FALSE(fs::exists(token_file));
  auto st_after = app.get("/api/state").json();
  EXPECT_FALSE(st_after["tokenPresent"]);
  EXPECT_EQ(st_after["baseUrl"], hub.base_url());
  EXPECT_EQ(app.get("/api/pipelines").status, 401);
}

TEST_F(AutomatorApi, ForeignHostAndOriginAreRefused) {
  int port = app.port();
  std::string p = std::to_string(port);
  auto get_with_host = [&](const std::string& host) {
    return raw_status(port,
                      "GET /api/state HTTP/1.1\r\nHost: " + host + "\r\n" + app.auth_line() + "Connection: close\r\n\r\n");
  };
  EXPECT_EQ(get_with_host("127.0.0.1:" + p), 200);
  EXPECT_EQ(get_with_host("localhost:" + p), 200);
  EXPECT_EQ(get_with_host("[::1]:" + p), 200);
  EXPECT_EQ(get_with_host("attacker.example:" + p), 403);
  EXPECT_EQ(get_with_host("127.0.0.1:1"), 403);
  EXPECT_EQ(raw_status(port, "GET /api/state HTTP/1.0\r\n\r\n"), 403);
  EXPECT_EQ(raw_status(port, "GET /static/app.js HTTP/1.1\r\nHost: evil:" + p + "\r\nConnection: close\r\n\r\n"), 403);

  login_demo();
  auto cross = app.post("/api/logout", nullptr, {{"Origin", "http://attacker.example"}});
  EXPECT_EQ(cross.status, 403);
  EXPECT_TRUE(cross.json()["detail"].is_string());
  auto site = app.post("/api/logout", nullptr, {{"Sec-Fetch-Site", "cross-site"}});
  EXPECT_EQ(site.status, 403);
  EXPECT_TRUE(app.get("/api/state").json()["tokenPresent"]);
  auto same = app.post("/api/logout", nullptr, {{"Origin", "http://127.0.0.1:" + p}, {"Sec-Fetch-Site", "same-origin"}});
  EXPECT_EQ(same.status, 200);
  EXPECT_FALSE(app.get("/api/state").json()["tokenPresent"]);
}

// A local stand-in for the changelog web service.
class ChangelogService {
 public:
  ChangelogService() {
    svr_.Get(R"(/changelog/automator/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      last_target_ = req.target;
      std::string v = req.matches[1];
      if (v == "missing") {
        res.status = 404;
      } else if (v == "broken") {
        res.status = 500;
      } else if (v == "notjson") {
        res.set_content("<html>oops</html>", "text/html");
      } else {
        res.set_content(R"({"version":")" + v + R"(","entries":[{"title":"Faster runs"}]})", "application/json");
      }
    });
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
  }
  ~ChangelogService() {
    svr_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string last_target() const { return last_target_; }

 private:
  httplib::Server svr_;
  int port_ = 0;
  std::thread thread_;
  std::string last_target_;
};

TEST(AutomatorChangelog, OutcomesOfTheChangelogService) {
  ChangelogService service;
  AutomatorProcess app(EnvList{{"CHANGELOG_API_BASE_URL", service.url()}});
  auto ok = app.get("/api/changelog/automator/1.2.3");
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.json(), Json::parse(R"({"version":"1.2.3","entries":[{"title":"Faster runs"}]})"));
  EXPECT_EQ(service.last_target(), "/changelog/automator/1.2.3");

  auto missing = app.get("/api/changelog/automator/missing");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.json()["detail"], "Changelog not found");
  auto broken = app.get("/api/changelog/automator/broken");
  EXPECT_EQ(broken.status, 502);
  EXPECT_EQ(broken.json()["detail"], "Changelog service error: 500");
  auto notjson = app.get("/api/changelog/automator/notjson");
  EXPECT_EQ(notjson.status, 502);
  EXPECT_EQ(notjson.json()["detail"], "Invalid response from changelog service");
  app.get("/api/changelog/automator/1.0%20beta");
  EXPECT_EQ(service.last_target(), "/changelog/automator/1.0%20beta");

  AutomatorProcess unreachable(EnvList{{"CHANGELOG_API_BASE_URL", "http://127.0.0.1:" + std::to_string(free_loopback_port())}});
  auto down = unreachable.get("/api/changelog/automator/1.2.3");
  EXPECT_EQ(down.status, 502);
  EXPECT_EQ(down.json()["detail"], "Failed to reach changelog service");
}

TEST(AutomatorStatic, CopyThatCannotBeWrittenIsServedFromMemory) {
  std::string digest = sha256_hex("console.log('automator');\n").substr(0, 12);
  std::string name = "app." + digest + ".js";
  AutomatorProcess app({}, {}, true, [&](const fs::path& root) { fs::create_directories(root / "static" / name); });
  auto page = app.get("/");
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("/static/" + name), std::string::npos);
  auto script = app.get("/static/" + name);
  EXPECT_EQ(script.status, 200);
  EXPECT_EQ(script.body, "console.log('automator');\n");
  EXPECT_NE(script.headers["content-type"].find("javascript"), std::string::npos);
}

TEST(AutomatorVersion, EnvironmentWinsOverFile) {
  AutomatorProcess app(EnvList{{"AUTOMATOR_VERSION", "7.0.0-test"}});
  EXPECT_EQ(app.get("/api/version").json()["version"], "7.0.0-test");
}

}  // namespace
}  // namespace qv::test
