// The web application in this process under concurrent use: logins (good and
// refused), uploads, runs starting and ending, and snapshot reads, all at
// once. Every answer is one the routes give (never a 500), and every run
// ends. Built under ThreadSanitizer (make tsan), this is the race check of
// the session, the run state and the hub sessions.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "app/session_state.h"
#include "app/web_app.h"
#include "support/http_client.h"
#include "support/sandbox_process.h"
#include "temp_dir.h"
#include "support/ports.h"

namespace qv {
namespace {

using test::http_json;
using test::http_request;

int free_port() { return qv::test::free_loopback_port(); }

TEST(WebConcurrency, LoginsRunsAndReadsTogether) {
  test::TempDir root, work;
  test::ScopedEnv home{"QUORVIA_HOME", root.str()};
  test::ScopedEnv workdir{"QUORVIA_AUTOMATOR_WORKDIR", work.str()};
  std::filesystem::create_directories(root.path() / "static");
  write_file((root.path() / "static/index.html").string(), "<!doctype html><title>t</title>\n");
  test::SandboxProcess hub;
  // Clears the process-wide state before the server starts, so a session or run left by an earlier
  // test cannot change the answers counted here.
  state().reset_for_tests();

  ServerOptions options;
  options.port = free_port();
  options.static_dir = (root.path() / "static").string();
  options.log_level = "warning";
  WebServer server(options);
  server.bind();
  std::thread serve([&server] { server.listen(); });
  // Stop is declared after the serve thread, so it is destroyed first on any exit, a failed ASSERT
  // included. It stops the server and joins the thread, because destroying a joinable std::thread
  // calls std::terminate.
  struct Stop {
    WebServer& server;
    std::thread& serve;
    ~Stop() {
      server.stop();
      serve.join();
      state().reset_for_tests();
    }
  } stop_server{server, serve};
  {
    {
      const std::string base = "http://127.0.0.1:" + std::to_string(options.port);
      // The API answers requests that carry the server's access token.
      const test::HeaderList auth = {{"Authorization", "Bearer " + server.access_secret()}};
      auto login = [&](const std::string& password) {
        return http_json("POST", base + "/api/login",
                         Json{{"baseUrl", hub.base_url()}, {"username", "demo"}, {"password", password},
                              {"useSsl", false}, {"skipVerify", false}},
                         auth);
      };
      // The hub login must succeed before the worker threads start; ASSERT ends the test here if
      // the sandbox refuses it.
      ASSERT_EQ(login(test::SandboxProcess::kDemoPassword).status, 200);
      // A hand-built multipart body with boundary "b" and one part named file holding a YAML
      // document; the fileId it returns feeds every run request below.
      auto [body, type] = std::pair<std::string, std::string>{
          "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"t.yaml\"\r\n\r\n"
          "public:\n  target: PUBLIC\n  tables:\n    whitelist: [customers, orders]\n\r\n--b--\r\n",
          "multipart/form-data; boundary=b"};
      auto up = http_request("POST", base + "/api/upload", body, {{"Content-Type", type}, auth.front()});
      ASSERT_EQ(up.status, 200) << up.body;
      const std::string file_id = up.json()["fileId"];

      std::atomic<bool> stop{false};
      std::atomic<int> unexpected{0}, runs_started{0};
      std::vector<std::thread> threads;
      threads.emplace_back([&] {
        for (int i = 0; i < 15; ++i) {
          // Odd rounds send a wrong password, so good and refused logins alternate; a refusal may
          // carry any status under 500, and only server errors count.
          if (login(i % 2 ? "wrong-password-1" : test::SandboxProcess::kDemoPassword).status >= 500) ++unexpected;
        }
      });
      threads.emplace_back([&] {
        for (int i = 0; i < 15; ++i) {
          auto r = http_json("POST", base + "/api/run",
                             Json{{"pipelineId", "7f3c1a20-crm-0001"}, {"sourceSchema", ""}, {"targetSchema", ""}, {"yamlFileId", file_id},
                                  {"enableScheduling", false}, {"createTables", false}},
                             auth);
          // Only 200 and 409 count as answers the route gives; any other status is unexpected. The
          // 20 ms pause between starts lets some runs end while others are being requested.
          if (r.status == 200) ++runs_started;
          else if (r.status != 409) ++unexpected;
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      });
      for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
          // Readers loop until stop is set, so reads overlap all login and run traffic; even t
          // polls /api/state, odd t the current run with its logs.
          while (!stop) {
            auto r = http_request("GET", base + (t % 2 ? "/api/run/current?include_logs=true" : "/api/state"), "", auth);
            if (r.status != 200) ++unexpected;
          }
        });
      threads[0].join();
      threads[1].join();
      // Every run ends.
      Json snap;
      // Waits up to 600 × 50 ms, about 30 s, for the last run to stop reporting running; snap
      // keeps the final answer for the check below.
      for (int i = 0; i < 600; ++i) {
        snap = http_request("GET", base + "/api/run/current", "", auth).json();
        if (snap.value("status", "") != "running") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      // The readers are stopped only after the wait, so they keep reading while the last runs
      // finish.
      stop = true;
      for (size_t i = 2; i < threads.size(); ++i) threads[i].join();
      EXPECT_NE(snap.value("status", ""), "running");
      EXPECT_GT(runs_started.load(), 0);
      EXPECT_EQ(unexpected.load(), 0);
    }
  }
}

}  // namespace
}  // namespace qv
