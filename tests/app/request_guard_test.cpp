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
    auto r = g.check("GET", c.host, std::nullopt, std::nullopt);
    EXPECT_EQ(!r.has_value(), c.allowed) << c.host.value_or("<none>");
  }
}

TEST(RequestGuard, NonLoopbackBindAcceptsOnlyItsOwnAddress) {
  RequestGuard g{"192.168.1.20", 9000};
  EXPECT_FALSE(g.check("GET", std::string("192.168.1.20:9000"), std::nullopt, std::nullopt));
  EXPECT_TRUE(g.check("GET", std::string("localhost:9000"), std::nullopt, std::nullopt));
  RequestGuard v6{"::1", 9000};
  EXPECT_FALSE(v6.check("GET", std::string("[::1]:9000"), std::nullopt, std::nullopt));
  EXPECT_FALSE(v6.check("GET", std::string("localhost:9000"), std::nullopt, std::nullopt));
}

TEST(RequestGuard, StateChangingRequestsFromOtherOriginsAreRefused) {
  RequestGuard g{"127.0.0.1", 8123};
  std::optional<std::string> host = "127.0.0.1:8123";
  struct Case {
    std::string method;
    std::optional<std::string> origin, site;
    bool allowed;
  };
  for (const auto& c : std::vector<Case>{
           {"POST", std::nullopt, std::nullopt, true},
           {"POST", "http://127.0.0.1:8123", "same-origin", true},
           {"POST", "http://localhost:8123", std::nullopt, true},
           {"POST", "http://evil.example", std::nullopt, false},
           {"POST", "null", std::nullopt, false},
           {"POST", "https://127.0.0.1:8123", std::nullopt, false},
           {"DELETE", "http://127.0.0.1:9999", std::nullopt, false},
           {"PUT", std::nullopt, "cross-site", false},
           {"PATCH", std::nullopt, "Cross-Site", false},
           {"POST", std::nullopt, "same-site", true},
           {"GET", "http://evil.example", "cross-site", true},
       }) {
    auto r = g.check(c.method, host, c.origin, c.site);
    EXPECT_EQ(!r.has_value(), c.allowed) << c.method << " " << c.origin.value_or("-") << " " << c.site.value_or("-");
  }
}

}  // namespace
}  // namespace qv
