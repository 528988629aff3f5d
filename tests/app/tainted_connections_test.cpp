// Connections answered before their body was read stay refused while they
// keep talking, and are forgotten once quiet.
#include "app/tainted_connections.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(TaintedConnections, MarkedUntilQuietAndEveryHitRenews) {
  using namespace std::chrono_literals;
  TaintedConnections t(10s);
  const auto start = TaintedConnections::Clock::now();
  const std::string a = TaintedConnections::key("127.0.0.1", 50000, 8080);
  const std::string b = TaintedConnections::key("127.0.0.1", 50001, 8080);
  EXPECT_NE(a, b);
  EXPECT_NE(a, TaintedConnections::key("127.0.0.2", 50000, 8080));
  EXPECT_FALSE(t.is_tainted(a, start));
  t.mark(a, start);
  EXPECT_TRUE(t.is_tainted(a, start + 1s));
  EXPECT_FALSE(t.is_tainted(b, start + 1s)) << "other connections are not touched";
  EXPECT_TRUE(t.is_tainted(a, start + 9s));
  EXPECT_TRUE(t.is_tainted(a, start + 18s)) << "the hit at 9 s renewed the mark";
  EXPECT_FALSE(t.is_tainted(a, start + 29s)) << "quiet for more than 10 s";
  EXPECT_FALSE(t.is_tainted(a, start + 30s));
  t.mark(b, start);
  t.mark(a, start + 60s);  // marking forgets quiet connections
  EXPECT_FALSE(t.is_tainted(b, start + 61s));
  EXPECT_TRUE(t.is_tainted(a, start + 61s));
}

}  // namespace
}  // namespace qv
