// The sandbox hub as a separate process for tests: starts
// build/bin/quorvia-sandbox-hub on a free port with the installed seed and
// offers helpers for its control API (journal of received requests, failure
// rules, state) and for logging the demo user in.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "support/http_client.h"
#include "support/process.h"

namespace qv::test {

class SandboxProcess {
 public:
  // The demo user of data/sandbox_seed.json.
  static constexpr const char* kDemoUser = "demo";
  static constexpr const char* kDemoPassword = "demo-pass-2024";

  // Starts the hub with "--port 0 --seed <bin>/sandbox_seed.json" plus
  // `extra_args` (a repeated --seed or --port there wins); throws
  // std::runtime_error when it does not come up.
  explicit SandboxProcess(std::vector<std::string> extra_args = {});
  ~SandboxProcess();

  int port() const { return port_; }
  std::string base_url() const;  // "http://127.0.0.1:PORT"

  // Every request the hub received since the last clear, oldest first.
  qv::Json journal();
  void clear_journal();
  // Installs a failure rule (see src/sandbox/sandbox_hub.h).
  void fail(qv::Json rule);
  // Any call of the control API, e.g. control("POST", "/__sandbox/reset").
  // Throws when the answer is not 2xx; returns the parsed body (null when empty).
  qv::Json control(const std::string& method, const std::string& path,
                   const qv::Json& body = nullptr);

  // Logs the demo user in and returns its apiToken.
  std::string login_token();

  // Plain request to the hub; `token` (when not empty) is sent as a bearer
  // token. `body` is sent as JSON when not null.
  HttpResponse request(const std::string& method, const std::string& path,
                       const qv::Json& body = nullptr, const std::string& token = "");

  ChildProcess& process() { return *child_; }

 private:
  std::unique_ptr<ChildProcess> child_;
  int port_ = 0;
};

}  // namespace qv::test
