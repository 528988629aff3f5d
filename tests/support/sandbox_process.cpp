/*
 * Runs the sandbox hub binary from the QV_BIN_DIR directory as a child process and talks to it
 * over HTTP. The constructor asks for port 0 and reads the real port from the hub's startup line.
 * Every helper builds its URL from base_url, and journal, clear_journal and fail all go through
 * control, which turns non-2xx answers into exceptions.
 */
#include "support/sandbox_process.h"

#include <stdexcept>

namespace qv::test {

SandboxProcess::SandboxProcess(std::vector<std::string> extra_args) {
  std::string bin = QV_BIN_DIR;
  // Port 0 lets the hub choose a free port, and extra_args come after these defaults.
  std::vector<std::string> argv = {bin + "/quorvia-sandbox-hub", "--port", "0", "--seed",
                                   bin + "/sandbox_seed.json"};
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  child_ = std::make_unique<ChildProcess>(argv);
  auto line = child_->wait_for_line(
      std::regex(R"(Sandbox hub listening on http://[^:]+:(\d+))"), std::chrono::seconds(20));
  if (!line) {
    // On failure the child is stopped and its stderr goes into the exception text.
    child_->stop();
    throw std::runtime_error("sandbox hub did not start: " + child_->error_output());
  }
  port_ = std::stoi((*line)[1]);
}

SandboxProcess::~SandboxProcess() = default;

std::string SandboxProcess::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

qv::Json SandboxProcess::control(const std::string& method, const std::string& path,
                                 const qv::Json& body) {
  HttpResponse res = http_json(method, base_url() + path, body);
  if (res.status < 200 || res.status >= 300)
    throw std::runtime_error("sandbox control " + method + " " + path + " failed: " +
                             std::to_string(res.status) + " " + res.error + " " + res.body);
  // A 2xx answer with an empty body, as from the DELETE in clear_journal, gives JSON null.
  if (res.body.empty()) return nullptr;
  return qv::Json::parse(res.body);
}

qv::Json SandboxProcess::journal() { return control("GET", "/__sandbox/requests"); }

void SandboxProcess::clear_journal() { control("DELETE", "/__sandbox/requests"); }

void SandboxProcess::fail(qv::Json rule) { control("POST", "/__sandbox/fail", rule); }

std::string SandboxProcess::login_token() {
  HttpResponse res = http_json("POST", base_url() + "/authentication/login",
                               {{"username", kDemoUser}, {"password", kDemoPassword}});
  if (res.status != 200)
    throw std::runtime_error("sandbox login failed: " + std::to_string(res.status) + " " + res.body);
  return res.json().at("apiToken").get<std::string>();
}

HttpResponse SandboxProcess::request(const std::string& method, const std::string& path,
                                     const qv::Json& body, const std::string& token) {
  HeaderList headers;
  if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
  return http_json(method, base_url() + path, body, headers);
}

}  // namespace qv::test
