// Where scheduler requests go: the scheduler's address derived from a hub URL
// or given directly, and the TLS switches a scheduler session applies.
#include <gtest/gtest.h>

#include "hub/scheduler_session.h"
#include "sandbox/in_process_hub.h"

namespace {

TEST(SchedulerAddress, DerivedFromAHubUrlOrGiven) {
  struct Case {
    std::optional<std::string> base, vantor;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, "https://hub.example:1717/api/", "https://hub.example:1717/horlo"},
      {std::nullopt, "hub.example:1717", "http://hub.example:1717/horlo"},
      {std::nullopt, "http://127.0.0.1:8080?x=1", "http://127.0.0.1:8080/horlo"},
      {"http://sched:9000/", "https://hub.example:1717", "http://sched:9000/"},
      {"", "https://hub.example", "https://hub.example/horlo"},
  };
  for (const auto& c : cases) EXPECT_EQ(qv::resolve_horlo_url(c.base, c.vantor), c.expected) << c.expected;
  EXPECT_EQ(qv::horlo_url_below("https://hub.example:1717/base/"), "https://hub.example:1717/base/horlo");
  EXPECT_EQ(qv::horlo_url_below("http://hub"), "http://hub/horlo");
}

TEST(SchedulerAddress, TlsAsTheSchedulerClientAppliesIt) {
  qv::SchedulerSession plain = qv::make_scheduler_session("http://sched:1717", "t", false, true);
  EXPECT_EQ(plain.client->base_url(), "http://sched:1717");
  EXPECT_FALSE(plain.client->verify_ssl()) << "no certificate check without SSL, whatever the scheme";
  qv::SchedulerSession secure = qv::make_scheduler_session("http://sched:1717", "t", true, true);
  EXPECT_EQ(secure.client->base_url(), "https://sched:1717");
  EXPECT_TRUE(secure.client->verify_ssl());
  EXPECT_FALSE(qv::make_scheduler_session("https://sched", "t", true, false).client->verify_ssl());
}

TEST(SchedulerAddress, SessionsThroughTheHubKeepItsTransport) {
  qv::sandbox::InProcessHub sandbox;
  qv::HubSession hub = sandbox.session();
  qv::SchedulerSession via = qv::scheduler_via_hub(hub, "t");
  EXPECT_EQ(via.client->base_url(), std::string(qv::sandbox::InProcessHub::kBaseUrl) + "/horlo");
  EXPECT_EQ(via.client->transport(), hub.client->transport());
  qv::SchedulerSession below = qv::scheduler_below_hub(hub, "t");
  EXPECT_EQ(below.client->transport(), hub.client->transport());
  EXPECT_THROW(qv::scheduler_via_hub(qv::HubSession{}, "t"), qv::Error);
}

}  // namespace
