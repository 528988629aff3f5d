// The HTTP server library listens with a queue of only five connections not
// yet accepted. A burst of connections (parallel hub reads against the
// sandbox hub, a page opening its requests and event streams) overflows it,
// and the peer's system retries a refused connection only a second later.
// ListenBacklog prepares the listening socket the library creates (give
// prepare() to the server's socket options) and widens its queue once the
// server is bound (widen(): listening again on a listening socket only sets
// its queue length). Thread-safe.
#pragma once
#include <atomic>

namespace qv {

class ListenBacklog {
 public:
  // Address reuse on, as every listening socket of ours has it, and the
  // socket remembered for widen().
  void prepare(int socket);
  // Sets the remembered socket's queue to limits::kListenBacklog; nothing
  // when no socket was remembered.
  void widen() const;

 private:
  std::atomic<int> socket_{-1};
};

}  // namespace qv
