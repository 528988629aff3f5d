// The Automator launcher as a separate process for tests: a private
// installation root (static folder, VERSION, agent catalog) and workspace in
// temporary folders, a free loopback port, and small HTTP helpers. The API
// helpers carry the launch's access token the way a local tool does: read
// from the address the launcher printed, sent as a Bearer credential.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "app/temp_dir.h"
#include "core/json.h"
#include "core/text.h"
#include "support/http_client.h"
#include "support/ports.h"
#include "support/process.h"

namespace qv::test {

// Sends `request` as written to 127.0.0.1:port and returns the status code
// of the answer (0 when there is none).
inline int raw_status(int port, const std::string& request) {
  // Each call opens its own loopback connection and closes it before returning, so one call never
  // shares a socket with another.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A refused connection gives 0, the same as an answer with no status line, so a launcher that is
  // not listening yet cannot be told apart from one that sent nothing.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return 0;
  }
  ::send(fd, request.data(), request.size(), 0);
  std::string answer;
  char buf[4096];
  ssize_t n;
  // Reading stops at the first CRLF, which ends the status line; the rest of the answer is not
  // read, and a peer that closes early ends the loop too.
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) {
    answer.append(buf, static_cast<size_t>(n));
    if (answer.find("\r\n") != std::string::npos) break;
  }
  ::close(fd);
  // Only an HTTP/1.1 status line counts: "HTTP/1.1 401 Unauthorized\r\n" gives substr(9, 3) =
  // "401" and so 401, while an empty or HTTP/1.0 answer gives 0.
  if (answer.rfind("HTTP/1.1 ", 0) != 0) return 0;
  return std::stoi(answer.substr(9, 3));
}

// One field of a multipart form; setting filename adds a filename and an application/octet-stream
// Content-Type to the part's headers.
struct FormPart {
  std::string name;
  std::string content;
  std::optional<std::string> filename;  // a file part when set
};

// Returns the body and the Content-Type value that names its boundary, so the two must be sent
// together; the boundary gets a fresh uuid4_hex on every call.
inline std::pair<std::string, std::string> multipart_body(const std::vector<FormPart>& parts) {
  std::string boundary = "----qvtest" + qv::uuid4_hex();
  std::string body;
  for (const auto& p : parts) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
    if (p.filename) body += "; filename=\"" + *p.filename + "\"\r\nContent-Type: application/octet-stream";
    body += "\r\n\r\n" + p.content + "\r\n";
  }
  // The boundary followed by "--" closes the form; for two parts the body reads "--B ... --B ...
  // --B--" with CRLF line ends.
  body += "--" + boundary + "--\r\n";
  return {body, "multipart/form-data; boundary=" + boundary};
}

// A minimal static folder such as the interface's.
inline void write_static_folder(const std::filesystem::path& dir) {
  // index.html links /static/styles.css and /static/app.js, and both are written beside it, so
  // requests for the page's own assets find a file.
  std::filesystem::create_directories(dir);
  qv::write_file((dir / "index.html").string(),
                 "<!doctype html><link rel=\"stylesheet\" href=\"/static/styles.css\">"
                 "<script src=\"/static/app.js\"></script>\n");
  qv::write_file((dir / "app.js").string(), "console.log('automator');\n");
  qv::write_file((dir / "styles.css").string(), "body { margin: 0; }\n");
}

class AutomatorProcess {
 public:
  explicit AutomatorProcess(EnvList extra_env = {}, std::vector<std::string> extra_args = {},
                            bool with_static = true,
                            const std::function<void(const std::filesystem::path&)>& prepare_root = {}) {
    namespace fs = std::filesystem;
    if (with_static) write_static_folder(root_.path() / "static");
    // prepare_root runs after the static folder and before VERSION and agents.json are written;
    // fs::copy_file with default options throws if agents.json already exists, so the hook cannot
    // supply its own catalog.
    if (prepare_root) prepare_root(root_.path());
    fs::create_directories(root_.path() / "automator_app");
    qv::write_file((root_.path() / "automator_app/VERSION").string(), "3.2.1\n");
    fs::copy_file(fs::path(QV_BIN_DIR) / "agents.json", root_.path() / "agents.json");
    port_ = free_loopback_port();
    // These variables point the launcher at the three temporary folders and set its log level;
    // extra_env entries are appended after them, not merged.
    EnvList env = {{"QUORVIA_HOME", root_.str()},
                   {"QUORVIA_AUTOMATOR_WORKDIR", (work_.path() / "work").string()},
                   {"HOME", home_.str()},
                   {"QUORVIA_NO_BROWSER", "1"},
                   {"LOG_LEVEL", "DEBUG"}};
    for (auto& e : extra_env) env.push_back(e);
    std::vector<std::string> argv = {std::string(QV_BIN_DIR) + "/quorvia-automator", "--port",
                                     std::to_string(port_), "--no-open-browser"};
    for (auto& a : extra_args) argv.push_back(a);
    child_ = std::make_unique<ChildProcess>(argv, env);
    // Without the static folder the constructor does not wait for the startup lines, so
    // printed_url_ and token_ stay unset and the test waits on process() itself.
    if (!with_static) return;
    // Both lines are awaited in this order with 15 seconds each; if either is missing the
    // constructor throws with the child's standard output and error output.
    auto printed = child_->wait_for_line(std::regex(R"(Open the console at: (http://\S+))"), std::chrono::seconds(15));
    if (!printed || !child_->wait_for_line("Server running headless at", std::chrono::seconds(15)))
      throw std::runtime_error("the Automator did not start:\n" + child_->output() + child_->error_output());
    printed_url_ = (*printed)[1];
    std::smatch m;
    if (!std::regex_search(printed_url_, m, std::regex(R"([?&]token=([^&#]+))")))
      throw std::runtime_error("the printed address carries no access token: " + printed_url_);
    token_ = m[1].str();
  }

  int port() const { return port_; }
  // path is appended as is, so it starts with "/" (for example "/api/state").
  std::string url(const std::string& path = "") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  const std::filesystem::path& root() const { return root_.path(); }
  const std::filesystem::path& home() const { return home_.path(); }
  std::filesystem::path workspace() const { return work_.path() / "work"; }
  ChildProcess& process() { return *child_; }

  // The address the launcher printed (with ?token=...) and its token.
  const std::string& printed_url() const { return printed_url_; }
  const std::string& access_token() const { return token_; }
  // `headers` and the token as "Authorization: Bearer <token>".
  HeaderList auth(HeaderList headers = {}) const {
    // headers is taken by value, so the caller's list is left unchanged and the token header comes
    // last.
    headers.emplace_back("Authorization", "Bearer " + token_);
    return headers;
  }
  // The same header as a line of a hand-written request.
  std::string auth_line() const { return "Authorization: Bearer " + token_ + "\r\n"; }

  // Requests to the console with the token.
  HttpResponse request(const std::string& method, const std::string& path, const std::string& body = "",
                       const HeaderList& headers = {}) const {
    // Every request made through this class carries the Bearer header; a request without the token
    // has to be written by hand and sent with raw_status.
    return http_request(method, url(path), body, auth(headers));
  }
  HttpResponse request_json(const std::string& method, const std::string& path, const qv::Json& body = nullptr,
                            const HeaderList& headers = {}) const {
    return http_json(method, url(path), body, auth(headers));
  }
  HttpResponse get(const std::string& path) const { return request("GET", path); }
  HttpResponse post(const std::string& path, const qv::Json& body = nullptr, const HeaderList& headers = {}) const {
    return request_json("POST", path, body, headers);
  }
  HttpResponse post_form(const std::string& path, const std::vector<FormPart>& parts) const {
    auto [body, type] = multipart_body(parts);
    // The multipart Content-Type, boundary included, is the only extra header sent; auth then adds
    // the token.
    return request("POST", path, body, {{"Content-Type", type}});
  }
  HttpResponse login(const std::string& base_url, const std::string& user, const std::string& password) const {
    // The hub address and credentials go with useSsl and skipVerify both false.
    return post("/api/login", qv::Json{{"baseUrl", base_url}, {"username", user}, {"password", password},
                                       {"useSsl", false}, {"skipVerify", false}});
  }
  // Polls the current run until it has left "running".
  qv::Json wait_for_run_end(std::chrono::seconds limit = std::chrono::seconds(60)) const {
    // Polls every 50 ms with the logs included and returns the first snapshot whose status is not
    // "running"; a snapshot with no status counts as ended, because value() then gives "".
    auto deadline = std::chrono::steady_clock::now() + limit;
    qv::Json snap;
    while (std::chrono::steady_clock::now() < deadline) {
      snap = get("/api/run/current?include_logs=true").json();
      if (snap.value("status", "") != "running") return snap;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // When the deadline passes the last snapshot is returned even if it still says "running", so
    // callers check status; with a zero limit no poll is made and snap stays null.
    return snap;
  }

 private:
  // Members are destroyed in reverse order of declaration, so child_ is torn down before the three
  // temporary folders.
  TempDir root_, work_, home_;
  int port_ = 0;
  std::string printed_url_, token_;
  std::unique_ptr<ChildProcess> child_;
};

}  // namespace qv::test
