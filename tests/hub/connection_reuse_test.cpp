// One hub client used by several threads at once (the reads made ahead of a
// run beside the run's own requests) keeps its connections: each thread's
// connection goes back to the pool and is taken again, never closed and
// opened anew. A closed connection costs a new handshake (TLS with a real
// hub) and, on a busy machine, a refused connection attempt waits a second
// before it is tried again.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/listen_backlog.h"
#include "hub/vantor_client.h"

namespace {

TEST(HubConnections, ParallelCallersReuseTheirConnections) {
  httplib::Server svr;
  std::mutex mu;
  std::set<int> client_ports;  // one per connection the client opened
  svr.new_task_queue = [] { return new httplib::ThreadPool(24); };
  svr.set_keep_alive_max_count(100000);
  svr.set_tcp_nodelay(true);
  svr.Get("/pipelines", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mu);
      client_ports.insert(req.remote_port);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    res.set_content("[]", "application/json");
  });
  qv::ListenBacklog backlog;  // nine connections at once: none refused
  svr.set_socket_options([&backlog](int sock) { backlog.prepare(sock); });
  const int port = svr.bind_to_any_port("127.0.0.1");
  backlog.widen();
  std::thread listening([&] { svr.listen_after_bind(); });
  while (!svr.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  constexpr int kThreads = 9, kCalls = 30;  // eight readers and the run itself
  std::atomic<int> answered{0};
  {
    // Gone before the server stops, so its idle connections are closed.
    qv::VantorClient client("http://127.0.0.1:" + std::to_string(port), false, false);
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t)
      callers.emplace_back([&] {
        for (int i = 0; i < kCalls; ++i)
          if (client.request("/pipelines").is_array()) ++answered;
      });
    for (auto& c : callers) c.join();
  }
  svr.stop();
  listening.join();

  EXPECT_EQ(answered.load(), kThreads * kCalls);
  // At most one connection per thread that was ever in flight at once.
  EXPECT_LE(client_ports.size(), static_cast<size_t>(kThreads)) << "connections opened for "
                                                                 << kThreads * kCalls << " calls";
}

}  // namespace
