#include "app/request_guard.h"

#include <arpa/inet.h>

#include "core/text.h"

namespace qv {
namespace {

// "::1" -> "[::1]"; other hosts unchanged.
std::string host_for_authority(const std::string& host) {
  // An IPv6 literal contains colons and needs brackets before a port can follow it. A host that is
  // already bracketed is left alone.
  if (host.find(':') != std::string::npos && host.front() != '[') return "[" + host + "]";
  return host;
}

bool is_state_changing(const std::string& method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

}  // namespace

bool RequestGuard::is_loopback_host(const std::string& raw) {
  std::string host = to_lower(raw);
  if (!host.empty() && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host == "localhost") return true;
  in_addr v4{};
  // inet_pton writes network byte order. After ntohl the top byte is the first octet, so any
  // 127.x.y.z address shifts down to 127.
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

std::vector<std::string> RequestGuard::allowed_hosts() const {
  std::string p = ":" + std::to_string(port);
  std::vector<std::string> out{to_lower(host_for_authority(bind_host)) + p};
  if (is_loopback_host(bind_host)) {
    for (const char* h : {"localhost", "127.0.0.1", "[::1]"}) {
      std::string a = h + p;
      if (a != out.front()) out.push_back(a);
    }
  }
  return out;
}

bool RequestGuard::is_api_path(const std::string& path) {
  for (const char* root : {"/api", "/mcp"}) {
    std::string_view r(root);
    // The character after the root must be the end of the path or a slash. So "/api" and "/api/x"
    // match, but "/apix" does not.
    if (path.rfind(r, 0) == 0 && (path.size() == r.size() || path[r.size()] == '/')) return true;
  }
  return false;
}

std::optional<std::string> RequestGuard::check(const std::string& method, const std::string& path,
                                               const std::optional<std::string>& host_header,
                                               const std::optional<std::string>& origin,
                                               const std::optional<std::string>& sec_fetch_site) const {
  auto allowed = allowed_hosts();
  // A missing header compares as the empty string, which no allowed form equals. Otherwise the
  // header is compared exactly after trimming and lowercasing.
  std::string host = host_header ? to_lower(trim(*host_header)) : std::string();
  bool host_ok = false;
  for (const auto& a : allowed)
    if (host == a) host_ok = true;
  if (!host_ok) return "Host not allowed";
  // Reads outside the API go through on the Host check alone.
  if (!is_state_changing(method) && !is_api_path(path)) return std::nullopt;
  // "same-site" is another origin too (another port on this host, say); the
  // interface's own calls say "same-origin", typed addresses "none".
  if (sec_fetch_site) {
    std::string site = trim(*sec_fetch_site);
    if (equals_ci(site, "cross-site") || equals_ci(site, "same-site")) return "Cross-site request refused";
  }
  if (origin) {
    std::string o = to_lower(trim(*origin));
    bool origin_ok = false;
    for (const auto& a : allowed)
      if (o == "http://" + a) origin_ok = true;
    if (!origin_ok) return "Cross-origin request refused";
  }
  return std::nullopt;
}

}  // namespace qv
