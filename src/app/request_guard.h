// Checks that keep the local API to the local interface: the Host header must
// name this server (defeats DNS rebinding), and state-changing requests from
// another origin are refused (defeats cross-site form posts).
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace qv {

struct RequestGuard {
  std::string bind_host;  // the address the server was asked to bind
  int port = 0;

  // True for 127.0.0.0/8, ::1 and "localhost".
  static bool is_loopback_host(const std::string& host);

  // The host:port forms a request may name in its Host header.
  std::vector<std::string> allowed_hosts() const;

  // nullopt when the request may go on, else the reason for a 403.
  std::optional<std::string> check(const std::string& method, const std::optional<std::string>& host_header,
                                   const std::optional<std::string>& origin,
                                   const std::optional<std::string>& sec_fetch_site) const;
};

}  // namespace qv
