// The launcher: cleans and parses the command line, chooses a port on the
// bind host, runs the web application's HTTP server on a background thread,
// waits until the port answers, prints the address carrying the launch's
// access token (app/access_secret.h) and opens the browser on it through an
// owner-only forwarding page (app/open_page.h), and stays
// headless until Ctrl+C (exit codes 0, 1, 2, 130) or SIGTERM. The token file
// for local tools is removed on the way out.
#pragma once
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace qv {

struct LauncherOptions {
  std::string host = "127.0.0.1";
  std::optional<int> port;
  std::string log_level = "info";
  bool reload = false;
  bool open_browser = true;
};

// Drops arguments a re-launching runtime adds ("-B", "-S", "-I", "-c",
// "tracker_fd=...", "pipe_handle=...", fork markers) and the value after a
// dropped switch when it does not begin with "-".
std::vector<std::string> clean_arguments(const std::vector<std::string>& args);

// Parse outcome: options, or an exit code with text for stdout/stderr.
struct ParseOutcome {
  std::optional<LauncherOptions> options;
  int exit_code = 0;
  std::string out;  // help text
  std::string err;  // usage and error
};
ParseOutcome parse_launcher_arguments(const std::vector<std::string>& args, const std::string& prog);

// A TCP connection to host:port succeeds within 0.5 s.
bool _is_port_in_use(const std::string& host, int port);

// Probe start_port; else up to max_attempts random ports in 8000-9000; else an
// OS-assigned port. `probe` answers "in use" (defaults to _is_port_in_use).
using PortProbe = std::function<bool(int port)>;
int _find_available_port(const std::string& host, int start_port, int max_attempts = 100,
                         PortProbe probe = {}, std::mt19937* rng = nullptr);

// Polls every 0.1 s until the port answers (true) or timeout passes (false).
// `still_starting` may cut the wait short when it returns false; `bound`,
// when given, must be true before an answer counts (so that another program
// answering on a port our server could not bind is not taken for it).
bool _wait_for_server_ready(const std::string& host, int port, double timeout_seconds = 10.0,
                            const std::function<bool()>& still_starting = {},
                            const std::function<bool()>& bound = {});

// "http://" + host + ":" + port (IPv6 hosts in brackets).
std::string interface_url(const std::string& host, int port);

// Opens the URL with xdg-open when present; failures are only logged.
void _open_browser(const std::string& url);
// Opens `url_to_open` while log lines name `url` only.
void _open_browser(const std::string& url, const std::string& url_to_open);

// The whole launcher; returns the process exit code.
int launcher_main(const std::vector<std::string>& argv);

}  // namespace qv
