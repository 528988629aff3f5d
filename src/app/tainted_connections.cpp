/*
 * Records, per connection key, when the connection was last marked or seen tainted. Both mark and
 * is_tainted renew the entry, and they share one mutex.
 */
#include "app/tainted_connections.h"

#include <iterator>

namespace qv {

std::string TaintedConnections::key(const std::string& remote_addr, int remote_port, int local_port) {
  return remote_addr + ":" + std::to_string(remote_port) + ">" + std::to_string(local_port);
}

void TaintedConnections::mark(const std::string& connection, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mu_);
  // Forget quiet connections, so the table stays as small as the live ones.
  for (auto it = last_seen_.begin(); it != last_seen_.end();)
    it = now - it->second > quiet_period_ ? last_seen_.erase(it) : std::next(it);
  last_seen_[connection] = now;
}

bool TaintedConnections::is_tainted(const std::string& connection, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = last_seen_.find(connection);
  if (it == last_seen_.end()) return false;
  // A gap of exactly the quiet period still counts as tainted; only a longer gap clears the mark.
  if (now - it->second > quiet_period_) {
    last_seen_.erase(it);
    return false;
  }
  it->second = now;
  return true;
}

}  // namespace qv
