// Checks that keep the local API to the local interface: the Host header must
// name this server (defeats DNS rebinding); every request to the API (/api,
// /mcp), reads included, and every state-changing request elsewhere is
// refused when it comes from another site or origin (defeats cross-site form
// posts and pages that read or drive the API). Immutable after set-up, so
// thread-safe.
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

  // True for the API's paths: /api and /mcp and everything under them.
  static bool is_api_path(const std::string& path);

  // nullopt when the request may go on, else the reason for a 403.
  std::optional<std::string> check(const std::string& method, const std::string& path,
                                   const std::optional<std::string>& host_header,
                                   const std::optional<std::string>& origin,
                                   const std::optional<std::string>& sec_fetch_site) const;
};

}  // namespace qv
