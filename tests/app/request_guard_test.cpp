/*
 * Tests RequestGuard, which decides from method, path, Host header, Origin and a fetch-site value
 * whether a request to the local server is refused; check returns no value to allow and a refusal
 * message to refuse. The Host header must name the bound address and port, and a loopback bind
 * also accepts other loopback names. API paths are /api and /mcp with everything under them, and
 * they get the strictest origin rules.
 */
#include "app/request_guard.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(RequestGuard, LoopbackDetection) {
  for (auto [host, loop] : std::vector<std::pair<std::string, bool>>{{"127.0.0.1", true},
                                                                      {"127.1.2.3", true},
                                                                      {"localhost", true},
                                                                      {"LOCALHOST", true},
                                                                      {"::1", true},
                                                                      {"[::1]", true},
                                                                      {"0.0.0.0", false},
                                                                      {"10.0.0.5", false},
                                                                      {"evil.example", false}})
    EXPECT_EQ(RequestGuard::is_loopback_host(host), loop) << host;
}

TEST(RequestGuard, HostHeaderMustNameThisServer) {
  // Bound to loopback port 8123: the Host header needs that exact port, with any loopback name and
  // letter case ignored.
  RequestGuard g{"127.0.0.1", 8123};
  struct Case {
    std::optional<std::string> host;
    bool allowed;
  };
  for (const auto& c : std::vector<Case>{{"127.0.0.1:8123", true},
                                         {"localhost:8123", true},
                                         {"LocalHost:8123", true},
                                         {"[::1]:8123", true},
                                         {"127.0.0.1:8124", false},
                                         {"localhost", false},
                                         {"attacker.example:8123", false},
                                         {"127.0.0.1.nip.io:8123", false},
                                         {"", false},
                                         {std::nullopt, false}}) {
    // Only the Host header is given, so each outcome rests on the Host check alone. A name that
    // merely begins with the loopback digits, a header without a port, an empty header and no
    // header are all refused.
    auto r = g.check("GET", "/", c.host, std::nullopt, std::nullopt);
    // check returns no value when the request is allowed.
    EXPECT_EQ(!r.has_value(), c.allowed) << c.host.value_or("<none>");
  }
}

TEST(RequestGuard, NonLoopbackBindAcceptsOnlyItsOwnAddress) {
  // Bound to a LAN address, only that address passes in Host; localhost is refused even with the
  // right port.
  RequestGuard g{"192.168.1.20", 9000};
  EXPECT_FALSE(g.check("GET", "/api/state", std::string("192.168.1.20:9000"), std::nullopt, std::nullopt));
  EXPECT_TRUE(g.check("GET", "/api/state", std::string("localhost:9000"), std::nullopt, std::nullopt));
  // Bound to ::1, both the bracketed address and localhost pass, as for other loopback binds.
  RequestGuard v6{"::1", 9000};
  EXPECT_FALSE(v6.check("GET", "/api/state", std::string("[::1]:9000"), std::nullopt, std::nullopt));
  EXPECT_FALSE(v6.check("GET", "/api/state", std::string("localhost:9000"), std::nullopt, std::nullopt));
}

TEST(RequestGuard, ApiPaths) {
  // /api and /mcp count when exact or followed by a slash; a longer first segment such as /apix,
  // or api deeper in the path, does not.
  for (auto [path, api] : std::vector<std::pair<std::string, bool>>{{"/api", true},
                                                                    {"/api/state", true},
                                                                    {"/api/export/full-backup", true},
                                                                    {"/mcp", true},
                                                                    {"/mcp/sse", true},
                                                                    {"/", false},
                                                                    {"/static/app.js", false},
                                                                    {"/apix", false},
                                                                    {"/mcpx/sse", false},
                                                                    {"/static/api/x", false}})
    EXPECT_EQ(RequestGuard::is_api_path(path), api) << path;
}

// Every API request, reads included, and every state-changing request
// elsewhere is refused from another site or origin; the page itself may be
// opened from anywhere (a link, a bookmark).
TEST(RequestGuard, RequestsFromOtherSitesAndOriginsAreRefused) {
  RequestGuard g{"127.0.0.1", 8123};
  std::optional<std::string> host = "127.0.0.1:8123";
  struct Case {
    std::string method, path;
    std::optional<std::string> origin, site;
    bool allowed;
  };
  for (const auto& c : std::vector<Case>{
           {"POST", "/api/login", std::nullopt, std::nullopt, true},
           {"POST", "/api/login", "http://127.0.0.1:8123", "same-origin", true},
           {"POST", "/api/login", "http://localhost:8123", std::nullopt, true},
           {"POST", "/api/login", "http://evil.example", std::nullopt, false},
           {"POST", "/api/login", "null", std::nullopt, false},
           {"POST", "/api/login", "https://127.0.0.1:8123", std::nullopt, false},
           {"DELETE", "/api/x", "http://127.0.0.1:9999", std::nullopt, false},
           {"PUT", "/api/x", std::nullopt, "cross-site", false},
           {"PATCH", "/api/x", std::nullopt, "Cross-Site", false},
           {"POST", "/api/logout", std::nullopt, "same-site", false},
           {"POST", "/", std::nullopt, "cross-site", false},
           {"GET", "/api/state", std::nullopt, "cross-site", false},
           {"GET", "/api/state", std::nullopt, "same-site", false},
           {"GET", "/api/export/full-backup", "http://evil.example", std::nullopt, false},
           {"GET", "/api/state", "http://127.0.0.1:8123", "same-origin", true},
           {"GET", "/api/state", std::nullopt, "none", true},
           {"GET", "/api/state", std::nullopt, std::nullopt, true},
           {"OPTIONS", "/api/login", "http://evil.example", "cross-site", false},
           {"GET", "/mcp/sse", std::nullopt, "cross-site", false},
           {"GET", "/", "http://evil.example", "cross-site", true},
           {"GET", "/static/app.js", std::nullopt, "cross-site", true},
       }) {
    auto r = g.check(c.method, c.path, host, c.origin, c.site);
    EXPECT_EQ(!r.has_value(), c.allowed)
        << c.method << " " << c.path << " " << c.origin.value_or("-") << " " << c.site.value_or("-");
  }
  // The message names the check that refused: a site value gives the cross-site text, a foreign
  // Origin the cross-origin text.
  EXPECT_EQ(g.check("GET", "/api/state", host, std::nullopt, std::string("cross-site")), "Cross-site request refused");
  EXPECT_EQ(g.check("GET", "/api/state", host, std::string("http://evil.example"), std::nullopt),
            "Cross-origin request refused");
}

}  // namespace
}  // namespace qv
