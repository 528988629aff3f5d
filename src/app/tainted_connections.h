// Connections on which a request was answered before its body was read (a
// refused cross-site post, a body over the limit). The HTTP library would read
// that unread body as further requests on the same connection (some of it may
// already sit in the library's read buffer), so a body could smuggle a request
// that carries none of the refused one's headers. Every later request on such
// a connection is refused, until the connection has been quiet for a while
// (its ports may then belong to a new connection). Thread-safe.
#pragma once
#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace qv {

class TaintedConnections {
 public:
  using Clock = std::chrono::steady_clock;
  explicit TaintedConnections(Clock::duration quiet_period = std::chrono::seconds(10))
      : quiet_period_(quiet_period) {}

  // The key of one connection: both end points.
  static std::string key(const std::string& remote_addr, int remote_port, int local_port);

  void mark(const std::string& connection, Clock::time_point now = Clock::now());
  // True when the connection is marked and not quiet yet; a hit renews the mark.
  bool is_tainted(const std::string& connection, Clock::time_point now = Clock::now());

 private:
  Clock::duration quiet_period_;
  std::mutex mu_;
  std::unordered_map<std::string, Clock::time_point> last_seen_;
};

}  // namespace qv
