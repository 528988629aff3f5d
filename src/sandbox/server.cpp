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
#include "core/text.h"
#include "log/log.h"
#include "sandbox/router.h"
#include "sandbox/sandbox_hub.h"
#include "sandbox/state.h"

namespace qv::sandbox {
namespace {

std::map<std::string, std::string> parse_cookies(const std::string& header) {
  std::map<std::string, std::string> out;
  for (auto& part : split(header, ';')) {
    std::string p = trim(part);
    size_t eq = p.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    out[trim(p.substr(0, eq))] = trim(p.substr(eq + 1));
  }
  return out;
}

HubRequest to_hub_request(const httplib::Request& req) {
  HubRequest r;
  r.method = req.method;
  r.target = req.target;
  parse_target(r);
  for (const auto& [k, v] : req.headers) {
    std::string name = to_lower(k);
    // The HTTP library files the connection's end points among the headers.
    if (name == "local_addr" || name == "local_port" || name == "remote_addr" || name == "remote_port")
      continue;
    // Several Cookie headers are joined, like a browser would send them.
    if (name == "cookie" && r.headers.count(name))
      r.headers[name] += "; " + v;
    else
      r.headers[name] = v;
  }
  r.cookies = parse_cookies(r.header("cookie"));
  r.body = req.body;
  if (!r.body.empty()) {
    try {
      r.json = Json::parse(r.body);
      r.body_is_json = true;
    } catch (const Json::exception&) {
      r.json = nullptr;
    }
  }
  return r;
}

// Closes the client connection of `req` without an answer: finds the
// accepted socket by its two end points and shuts it down.
void drop_connection(const httplib::Request& req) {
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

class Dispatcher {
 public:
  Dispatcher(SandboxState& state, const Router& router, int latency_ms)
      : state_(state), router_(router), latency_ms_(latency_ms) {}

  HubResponse handle(HubRequest& req) {
    bool control = !req.segments.empty() && req.segments[0] == "__sandbox";
    if (control) return route(req, true);
    long sequence = 0;
    HubResponse out = [&] {
      const FailureRule* rule = nullptr;
      HubResponse injected;
      {
        std::lock_guard lock(state_.mutex);
        sequence = state_.record(req);
        rule = state_.take_failure(req);
        if (rule) {
          injected = HubResponse::json(rule->body, rule->status);
          injected.drop = rule->drop;
        }
      }
      if (latency_ms_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(latency_ms_));
      if (rule) return injected;
      return route(req, false);
    }();
    std::lock_guard lock(state_.mutex);
    state_.answered(sequence, out.drop ? 0 : out.status);
    return out;
  }

 private:
  HubResponse route(HubRequest& req, bool control) {
    const Route* found = nullptr;
    switch (router_.match(req, &found)) {
      case Router::Outcome::NotFound:
        return HubResponse::error(404, "No endpoint " + req.method + " " + req.raw_path);
      case Router::Outcome::WrongMethod:
        return HubResponse::error(405, "Method " + req.method + " not allowed on " + req.raw_path);
      case Router::Outcome::Found:
        break;
    }
    std::lock_guard lock(state_.mutex);
    if (!control) {
      req.user = state_.authenticate(req);
      if (found->access == Access::Token && req.user.empty())
        return HubResponse::error(401, "Unauthorized: a valid token is required");
    }
    try {
      return found->handler(state_, req);
    } catch (const HubError& e) {
      return HubResponse::error(e.status, e.what());
    } catch (const Json::exception& e) {
      return HubResponse::error(400, std::string("Malformed request: ") + e.what());
    } catch (const std::exception& e) {
      return HubResponse::error(500, e.what());
    }
  }

  SandboxState& state_;
  const Router& router_;
  int latency_ms_;
};

std::string default_seed_path() {
  return (std::filesystem::path(executable_dir()) / "sandbox_seed.json").string();
}

}  // namespace

int run_sandbox_hub(const SandboxOptions& options) {
  SandboxState state;
  state.tokens_file = options.tokens_file;
  try {
    state.load(options.seed_path.empty() ? default_seed_path() : options.seed_path);
    for (const auto& rule_json : options.fail_rules) state.rules.push_back(state.parse_rule(rule_json));
  } catch (const HubError& e) {
    std::cerr << "Invalid failure rule: " << e.what() << std::endl;
    return 1;
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }

  Router router;
  add_control_routes(router);
  add_auth_routes(router);
  add_pipeline_routes(router);
  add_agent_routes(router);
  add_discovery_routes(router);
  add_entity_routes(router);
  add_group_routes(router);
  add_table_routes(router);
  add_function_routes(router);
  add_partition_routes(router);
  add_sync_routes(router);
  add_settings_routes(router);
  add_notification_routes(router);
  add_scheduler_routes(router);
  Dispatcher dispatcher(state, router, options.latency_ms);

  httplib::Server server;
  server.set_tcp_nodelay(true);
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  int threads = std::max(4, options.threads);
  server.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
  server.set_keep_alive_timeout(2);
  server.set_keep_alive_max_count(10000);
  server.set_read_timeout(30);
  server.set_write_timeout(30);

  auto handler = [&dispatcher](const httplib::Request& req, httplib::Response& res) {
    HubRequest r = to_hub_request(req);
    HubResponse out = dispatcher.handle(r);
    if (out.drop) {
      drop_connection(req);
      res.status = 500;
      return;
    }
    res.status = out.status;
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
  // SIGINT and SIGTERM are taken by one waiting thread (the pool threads
  // inherit the blocked mask), which stops the server.
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::thread waiter([&server, &stop_signals] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    server.stop();
  });
  std::cout << "Sandbox hub listening on http://" << options.host << ":" << port << std::endl;
  server.listen_after_bind();
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  std::cout << "Sandbox hub stopped" << std::endl;
  return 0;
}

}  // namespace qv::sandbox
