// HTTP glue of the sandbox hub: the only file that knows the HTTP library.
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <pthread.h>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <filesystem>
#include <iostream>
#include <thread>

#include "core/errors.h"
#include "core/listen_backlog.h"
#include "core/text.h"
#include "log/log.h"
#include "sandbox/dispatcher.h"
#include "sandbox/router.h"
#include "sandbox/sandbox_hub.h"
#include "sandbox/state.h"

namespace qv::sandbox {
namespace {

// The sandbox's view of an HTTP library request. The library files the
// connection's end points among the headers: they are left out.
HubRequest to_hub_request(const httplib::Request& req) {
  // Header names are lower-cased only for this filter and are passed on in their original case.
  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& [k, v] : req.headers) {
    std::string name = to_lower(k);
    if (name == "local_addr" || name == "local_port" || name == "remote_addr" || name == "remote_port")
      continue;
    headers.emplace_back(k, v);
  }
  return make_hub_request(req.method, req.target, headers, req.body);
}

// Closes the client connection of `req` without an answer: finds the
// accepted socket by its two end points and shuts it down.
void drop_connection(const httplib::Request& req) {
  // Scans the process's open descriptors through /proc. When that directory cannot be opened,
  // nothing is closed and the handler's 500 answer is sent instead. Descriptors that are not
  // connected sockets fail getsockname or getpeername and are skipped. A socket matches on its
  // local and peer port numbers only, not on addresses.
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return;
  while (dirent* e = readdir(dir)) {
    int fd = std::atoi(e->d_name);
    if (fd <= 2) continue;
    sockaddr_storage local{}, peer{};
    socklen_t llen = sizeof local, plen = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &llen) != 0) continue;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &plen) != 0) continue;
    auto port_of = [](const sockaddr_storage& a) -> int {
      if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
      if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
      return -1;
    };
    if (port_of(local) == req.local_port && port_of(peer) == req.remote_port) {
      linger l{1, 0};  // reset instead of an orderly close
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      shutdown(fd, SHUT_RDWR);
      break;
    }
  }
  closedir(dir);
}

}  // namespace

int run_sandbox_hub(const SandboxOptions& options) {
  SandboxState state;
  state.tokens_file = options.tokens_file;
  try {
    // A HubError from either step is reported as an invalid failure rule. Any other error prints
    // its message alone. Both cases exit with 1 before anything is bound.
    state.load(options.seed_path.empty() ? default_seed_path() : options.seed_path);
    for (const auto& rule_json : options.fail_rules) state.rules.push_back(state.parse_rule(rule_json));
  } catch (const HubError& e) {
    std::cerr << "Invalid failure rule: " << e.what() << std::endl;
    return 1;
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }

  Router router = sandbox_router();
  Dispatcher dispatcher(state, router, options.latency_ms);

  httplib::Server server;
  server.set_tcp_nodelay(true);
  ListenBacklog backlog;
  server.set_socket_options([&backlog](socket_t sock) { backlog.prepare(sock); });
  // At least four worker threads are used, whatever number was asked for.
  int threads = std::max(4, options.threads);
  server.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
  server.set_keep_alive_timeout(2);
  server.set_keep_alive_max_count(10000);
  server.set_read_timeout(30);
  server.set_write_timeout(30);

  // Exceptions that escape the handler are logged, with control characters in the target escaped,
  // and answered with status 500 in the same error shape as other hub errors.
  server.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
    std::string cause = "unknown error";
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      cause = e.what();
    } catch (...) {
    }
    log_error("Sandbox: unhandled error in " + req.method + " " + escape_control_characters(req.target) + ": " +
              cause);
    res.status = 500;
    res.set_content(to_json_text(Json{{"exceptionMessage", cause}, {"message", cause}, {"status", 500}}),
                    "application/json");
  });

  auto handler = [&dispatcher](const httplib::Request& req, httplib::Response& res) {
    HubRequest r = to_hub_request(req);
    HubResponse out = dispatcher.handle(r);
    if (out.drop) {
      drop_connection(req);
      // The status is still set in case the socket was not found and the library can still answer.
      res.status = 500;
      return;
    }
    res.status = out.status;
    for (const auto& [name, value] : out.headers) res.set_header(name, value);
    // An answer with neither body nor content type is sent without content, e.g. for an empty 204
    // answer.
    if (!out.content_type.empty() || !out.body.empty())
      res.set_content(out.body, out.content_type.empty() ? "application/json" : out.content_type);
  };
  // Every request goes to the dispatcher, which routes on the raw target.
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Patch(".*", handler);
  server.Delete(".*", handler);

  int port = options.port;
  // Port 0 lets the system pick a free port; the chosen port is the one printed below.
  if (port == 0) {
    port = server.bind_to_any_port(options.host);
    if (port < 0) {
      std::cerr << "Cannot listen on " << options.host << std::endl;
      return 1;
    }
  } else if (!server.bind_to_port(options.host, port)) {
    std::cerr << "Cannot listen on " << options.host << ":" << port
              << " (port taken or not allowed)" << std::endl;
    return 1;
  }
  backlog.widen();
  // SIGINT and SIGTERM are taken by one waiting thread (the pool threads
  // inherit the blocked mask), which stops the server.
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // The mask is set before the waiter and the pool threads start, so they all inherit it. Only
  // sigwait in the waiter then takes SIGINT and SIGTERM.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::thread waiter([&server, &stop_signals] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    server.stop();
  });
  // Printed only after binding succeeds, so a client reading this line can connect right away.
  std::cout << "Sandbox hub listening on http://" << options.host << ":" << port << std::endl;
  server.listen_after_bind();
  // When listening ends for another reason, the waiter is still blocked in sigwait. Sending it
  // SIGTERM lets join return.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  std::cout << "Sandbox hub stopped" << std::endl;
  return 0;
}

}  // namespace qv::sandbox
