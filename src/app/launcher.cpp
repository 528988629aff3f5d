/*
 * Runs the process from command line to shutdown. Runtime-added arguments are stripped, the rest
 * are parsed with CLI11 into LauncherOptions, and a port is chosen by probing with TCP connects.
 * The web server then runs on a detached thread that reports through two shared atomic flags,
 * bound and done. The main thread waits until the port answers while bound is set, writes the
 * secret file, may open the browser, prints the tokenized address, and then waits on SIGINT and
 * SIGTERM. Only the main thread receives these signals because they are blocked before any thread
 * starts.
 */
#include "app/launcher.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include <CLI/CLI.hpp>

#include "app/access_secret.h"
#include "app/open_page.h"
#include "app/web_app.h"
#include "app/workspace.h"
#include "core/command_line.h"
#include "core/errors.h"
#include "core/text.h"
#include "engine/run_settings.h"
#include "log/log.h"

// Passed to posix_spawnp so that the browser opener inherits this process's environment.
extern char** environ;

namespace qv {
namespace {

// parse_launcher_arguments replaces the program name in this template with the real one.
const char* kUsage =
    "usage: run_automator [-h] [--host HOST] [--port PORT]\n"
    "                     [--log-level {critical,error,warning,info,debug,trace}]\n"
    "                     [--reload] [--open-browser] [--no-open-browser]\n";

// Help is printed from this fixed text, after the usage line, not from CLI11's generated help.
const char* kHelp =
    "\n"
    "Run the Quorvia Automator web UI\n"
    "\n"
    "options:\n"
    "  -h, --help            show this help message and exit\n"
    "  --host HOST           Host interface to bind (default: 127.0.0.1)\n"
    "  --port PORT           Port to listen on (default: 8080, auto-selects if in use)\n"
    "  --log-level {critical,error,warning,info,debug,trace}\n"
    "  --reload              Enable auto-reload (development only)\n"
    "  --open-browser        Open the Automator UI in the default browser after\n"
    "                        startup (default: True)\n"
    "  --no-open-browser     Don't open browser on startup\n";

// rfind(x, 0) == 0 is a starts-with test, so the last three checks match prefixes and the first
// matches exact switches.
bool is_runtime_argument(const std::string& a) {
  if (a == "-B" || a == "-S" || a == "-I" || a == "-c") return true;
  if (a.rfind("tracker_fd=", 0) == 0 || a.rfind("pipe_handle=", 0) == 0) return true;
  if (a == "--multiprocessing-fork") return true;
  if (a.rfind("from multiprocessing", 0) == 0) return true;  // resource tracker bootstrap code
  return false;
}

// A connect() with a time limit; true when it succeeds.
bool connect_with_timeout(const std::string& host, int port, int timeout_ms) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  std::string h = host;
  // Brackets around an IPv6 literal, as in "[::1]", are stripped for getaddrinfo; the size check
  // leaves a bare "[]" alone.
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (getaddrinfo(h.c_str(), std::to_string(port).c_str(), &hints, &res) != 0 || !res) {
    hints.ai_family = AF_UNSPEC;  // an IPv6-only host such as ::1
    if (getaddrinfo(h.c_str(), std::to_string(port).c_str(), &hints, &res) != 0 || !res) return false;
  }
  bool ok = false;
  // Each resolved address is tried in turn until one connects, and each socket is closed whatever
  // the outcome.
  for (addrinfo* ai = res; ai && !ok; ai = ai->ai_next) {
    // Non-blocking, so connect returns at once with EINPROGRESS and poll bounds the wait instead
    // of the system's connect timeout.
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) continue;
    int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (rc == 0) {
      ok = true;
    } else if (errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      // Writability alone does not mean success: SO_ERROR holds the connect result, which is 0
      // only when the connection was made. A poll timeout or error leaves ok false.
      if (::poll(&p, 1, timeout_ms) == 1) {
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        ok = err == 0;
      }
    }
    ::close(fd);
  }
  freeaddrinfo(res);
  return ok;
}

int os_assigned_port(const std::string& host) {
  // Binding to port 0 lets the kernel pick a free port, which getsockname reads back before the
  // socket is closed.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw Error("Cannot create a socket to find a free port");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  // A host that is not an IPv4 literal, such as a name or an IPv6 address, falls back to the
  // loopback address for this bind.
  if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw Error("Cannot bind a socket to find a free port");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// The one place the token is shown: standard output, never the log.
void print_interface_address(const std::string& url_with_token) {
  std::fprintf(stdout, "Open the console at: %s\n", url_with_token.c_str());
  std::fflush(stdout);
}

// Ends the process the way the signal would have ended it.
[[noreturn]] void end_by_signal(int sig) {
  ::signal(sig, SIG_DFL);
  // The default action is restored and the signal unblocked (launcher_main blocks it in every
  // thread), so raise ends the process with the signal's status; _Exit with 128+sig, 143 for
  // SIGTERM, runs only if raise returns.
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(sig);
  std::_Exit(128 + sig);
}

// A file removed when the launcher ends.
struct RemovedAtExit {
  std::optional<std::string> path;
  ~RemovedAtExit() { remove(); }
  // An empty path means nothing to remove; reset() makes a second call, or the destructor after an
  // explicit remove, do nothing.
  void remove() {
    if (!path) return;
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing, which matters inside a
    // destructor.
    std::filesystem::remove(*path, ec);
    path.reset();
  }
};

bool command_on_path(const std::string& name) {
  // Falls back to "/usr/bin:/bin" when PATH is unset; empty entries are skipped.
  for (const auto& dir : split(get_env("PATH").value_or("/usr/bin:/bin"), ':')) {
    if (dir.empty()) continue;
    if (::access((std::filesystem::path(dir) / name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// Opens the console through the forwarding page (app/open_page.h) and returns
// the page's path; without a page the plain address opens, and the operator
// follows the printed one.
std::optional<std::string> open_console(const std::string& url, const std::string& url_with_token) {
  try {
    // The page holds the tokenized address, so the opener's command line gets only the page's file
    // URL and the log names the plain url.
    std::string page = write_open_page(workspace_root(), url_with_token);
    _open_browser(url, file_url(page));
    return page;
  } catch (const std::exception& e) {
    log_warning(std::string("Cannot write the page that opens the console (") + e.what() +
                "); open the printed address");
    // The fallback opens the plain address without the token.
    _open_browser(url);
    return std::nullopt;
  }
}

}  // namespace

std::vector<std::string> clean_arguments(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (is_runtime_argument(args[i])) {
      // A value after a dropped switch is dropped too unless it starts with "-"; e.g. ["-c",
      // "code", "--port", "9000"] yields ["--port", "9000"].
      if (i + 1 < args.size() && args[i + 1].rfind("-", 0) != 0) ++i;
      continue;
    }
    out.push_back(args[i]);
  }
  return out;
}

ParseOutcome parse_launcher_arguments(const std::vector<std::string>& args, const std::string& prog) {
  ParseOutcome outcome;
  LauncherOptions o;
  // Parsed into a separate int so that LauncherOptions::port stays empty unless --port was given;
  // an explicit 0 is kept as given.
  int port = 0;
  const std::string usage = replace_all(std::string(kUsage), "usage: run_automator", "usage: " + prog);
  CLI::App app{"Run the Quorvia Automator web UI", prog};
  app.add_option("--host", o.host, "Host interface to bind (default: 127.0.0.1)");
  CLI::Option* port_option = app.add_option("--port", port, "Port to listen on (default: 8080, auto-selects if in use)")
                                 ->transform(whole_number(0, 65535));
  app.add_option("--log-level", o.log_level)
      ->check(one_of({"critical", "error", "warning", "info", "debug", "trace"}));
  app.add_flag("--reload", o.reload, "Enable auto-reload (development only)");
  // One option for both spellings: the "!" makes --no-open-browser set the flag to false.
  app.add_flag("--open-browser,!--no-open-browser", o.open_browser,
               "Open the Automator UI in the default browser after startup (default: True)");
  try {
    // Help leaves options empty with exit code 0, so launcher_main prints it and stops.
    if (parse_command_line(app, args) == CommandLine::HelpRequested) {
      outcome.out = usage + kHelp;
      return outcome;
    }
  } catch (const UsageError& e) {
    // Bad arguments give exit code 2 with the usage text and an "error:" line destined for stderr.
    outcome.exit_code = 2;
    outcome.err = usage + prog + ": error: " + e.what() + "\n";
    return outcome;
  }
  if (port_option->count() > 0) o.port = port;
  outcome.options = o;
  return outcome;
}

bool _is_port_in_use(const std::string& host, int port) { return connect_with_timeout(host, port, 500); }

int _find_available_port(const std::string& host, int start_port, int max_attempts, PortProbe probe,
                         std::mt19937* rng) {
  // Without an injected probe, a port is tested by connecting to it on the bind host.
  if (!probe) probe = [&host](int p) { return _is_port_in_use(host, p); };
  if (!probe(start_port)) return start_port;
  // A caller-supplied generator makes the random choices repeatable; otherwise a fresh one is
  // seeded from random_device.
  std::random_device rd;
  std::mt19937 local(rd());
  std::mt19937& gen = rng ? *rng : local;
  // Candidates are drawn with replacement, so the same busy port may be tried more than once.
  std::uniform_int_distribution<int> dist(8000, 9000);
  for (int i = 0; i < max_attempts; ++i) {
    int candidate = dist(gen);
    if (!probe(candidate)) {
      log_info("Port " + std::to_string(start_port) + " was in use, using port " + std::to_string(candidate) +
               " instead");
      return candidate;
    }
  }
  // Reached after max_attempts busy candidates; with max_attempts 0 it follows straight after
  // start_port is found busy.
  int port = os_assigned_port(host);
  log_info("Using OS-assigned port " + std::to_string(port));
  return port;
}

bool _wait_for_server_ready(const std::string& host, int port, double timeout_seconds,
                            const std::function<bool()>& still_starting, const std::function<bool()>& bound) {
  // steady_clock keeps wall-clock changes from shortening or stretching the wait; the double
  // duration keeps fractional seconds.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
  for (;;) {
    // A missing callback counts as still starting, and a missing bound callback counts as bound.
    bool alive = !still_starting || still_starting();
    if (alive && (!bound || bound()) && _is_port_in_use(host, port)) {
      // The server thread may have died between the two checks.
      if (!still_starting || still_starting()) {
        log_info("Server reachable at " + host + ":" + std::to_string(port));
        return true;
      }
    }
    // Stops early once the server thread has ended. The deadline is checked only after a probe, so
    // at least one probe always runs.
    if (!alive || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  log_error("Timed out waiting for server at " + host + ":" + std::to_string(port));
  return false;
}

std::string interface_url(const std::string& host, int port) {
  std::string h = host;
  if (h.find(':') != std::string::npos && h.front() != '[') h = "[" + h + "]";
  return "http://" + h + ":" + std::to_string(port);
}

void _open_browser(const std::string& url) { _open_browser(url, url); }

void _open_browser(const std::string& url, const std::string& url_to_open) {
  log_info("Opening browser/webview at " + url);
  // Without xdg-open nothing is spawned, and the caller only sees a logged warning.
  if (!command_on_path("xdg-open")) {
    log_warning("No default-browser opener (xdg-open) found; open " + url + " yourself");
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The opener's standard streams go to /dev/null so that its output does not mix with the
  // launcher's.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t empty;
  sigemptyset(&empty);
  // The child starts with an empty signal mask; otherwise it would inherit SIGINT and SIGTERM
  // blocked from launcher_main. Its own process group keeps a Ctrl+C in the launcher's terminal
  // from reaching it.
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  std::string prog = "xdg-open";
  char* argv[] = {prog.data(), const_cast<char*>(url_to_open.c_str()), nullptr};
  int rc = posix_spawnp(&pid, "xdg-open", &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawnp returns an error number instead of setting errno, hence strerror(rc).
  if (rc != 0) {
    log_warning(std::string("Failed to open the browser: ") + std::strerror(rc));
    return;
  }
  // Reap the opener in the background and report a failure.
  std::thread([pid] {
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
      log_warning("The browser opener ended with an error; open the interface URL yourself");
  }).detach();
}

int launcher_main(const std::vector<std::string>& argv) {
  std::string prog = "quorvia-automator";
  // The program name shown in usage and error text is fixed, not taken from argv.
  ParseOutcome parsed = parse_launcher_arguments(clean_arguments(argv), prog);
  // Without options, the result is help or a usage error; both streams are written (one of them
  // empty) and the parse exit code is returned.
  if (!parsed.options) {
    std::fputs(parsed.out.c_str(), stdout);
    std::fputs(parsed.err.c_str(), stderr);
    std::fflush(stdout);
    return parsed.exit_code;
  }
  LauncherOptions options = *parsed.options;
  // An environment value of exactly "1" overrides the command line, including an explicit
  // --open-browser.
  if (get_env("QUORVIA_NO_BROWSER").value_or("") == "1") options.open_browser = false;

  // Ctrl+C and a termination request are taken by the main thread alone:
  // every other thread inherits a mask that blocks them.
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  sigaddset(&interrupt, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);

  const char* startup_title = "Quorvia Automator - Startup Error";
  try {
    // Like every program of the suite, the launcher's process appends to a
    // time-stamped log file in the log folder (LOG_DIR, /logs, or the
    // platform's folder).
    get_logger(create_log_file());
    check_hub_concurrency_at_start();  // runs would otherwise fall back without a word
    // An explicit --port is used without probing, even if it is busy; otherwise 8080 is tried
    // first.
    int port = options.port ? *options.port : _find_available_port(options.host, 8080);
    std::string url = interface_url(options.host, port);
    const std::string secret = launch_access_secret(get_env(kAccessTokenSetting));
    // Log lines name the plain address; only the printed one carries the token.
    const std::string url_with_token = url + "/?" + kAccessTokenParameter + "=" + secret;

    ServerOptions server_options;
    server_options.host = options.host;
    server_options.port = port;
    server_options.log_level = options.log_level;
    server_options.reload = options.reload;
    server_options.access_secret = secret;

    // Shared pointers keep the flags alive after launcher_main returns, since the detached server
    // thread may still write them.
    auto server_done = std::make_shared<std::atomic<bool>>(false);
    auto server_bound = std::make_shared<std::atomic<bool>>(false);
    std::thread([server_options, server_done, server_bound] {
      try {
        WebServer server(server_options);
        server.bind();
        // Set only after bind succeeds, so another program already answering on the port is not
        // taken for our server.
        server_bound->store(true);
        server.listen();
      } catch (const std::exception& e) {
        log_exception("The web application could not start", e);
      }
      // Set whether listen returns or startup throws; this ends the readiness wait early, or ends
      // the main loop with exit code 0.
      server_done->store(true);
    }).detach();
    log_info("Server thread started, waiting for port to be reachable...");

    // Gives the server 10 s, and returns false at once if the server thread ends first.
    if (!_wait_for_server_ready(options.host, port, 10.0, [server_done] { return !server_done->load(); },
                                [server_bound] { return server_bound->load(); })) {
      log_error("Server failed to start within timeout");
      log_error(std::string(startup_title) + ": Server failed to start within timeout");
      std::fflush(stdout);
      return 1;
    }

    // Written once this console answers, so that a launcher that could not
    // start never replaces the file of one that runs.
    AccessSecretFile secret_file(access_secret_file_path(), secret);

    // No system-tray toolkit in this build: the headless path is the launcher.
    log_info("No system tray available; falling back to headless mode");
    RemovedAtExit open_page;
    // open_console returns nullopt when the page could not be written, which leaves nothing to
    // remove.
    if (options.open_browser) open_page.path = open_console(url, url_with_token);
    log_info("Quorvia Automator interface: " + url);
    print_interface_address(url_with_token);
    log_info("Server running headless at " + url + ". Press Ctrl+C to exit.");

    for (;;) {
      // Waits up to 200 ms for a blocked SIGINT or SIGTERM; on timeout sig is -1 and the server
      // flag is checked, so a stopped server ends the launcher within about 0.2 s.
      timespec wait{0, 200 * 1000 * 1000};
      int sig = sigtimedwait(&interrupt, nullptr, &wait);
      if (sig == SIGINT) {
        log_info("Quorvia Automator interrupted by user");
        std::fflush(stdout);
        // 130 is 128 plus SIGINT; returning, unlike the SIGTERM path, unwinds the stack so the
        // file holders' destructors run.
        return 130;
      }
      if (sig == SIGTERM) {
        log_info("Quorvia Automator asked to stop");
        std::fflush(stdout);
        // Removed by hand because end_by_signal never returns, so no destructor would run.
        secret_file.remove();
        open_page.remove();
        end_by_signal(SIGTERM);
      }
      // The server thread ended on its own, because listen returned or startup failed, so the
      // launcher exits with 0.
      if (server_done->load()) return 0;
    }
  } catch (const std::exception& e) {
    // Startup failures before the wait loop, such as creating the log file, choosing a port or
    // making the secret, end here with exit code 1.
    log_exception(std::string("Failed to start Quorvia Automator: ") + e.what(), e);
    log_error(std::string(startup_title) + ": Failed to start: " + e.what());
    std::fflush(stdout);
    return 1;
  }
}

}  // namespace qv
