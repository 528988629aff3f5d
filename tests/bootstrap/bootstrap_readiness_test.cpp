// The bootstrapper's wait for the hub: a hub that starts after the
// bootstrapper is waited for with growing pauses, and a run then completes.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "bootstrap/bootstrap_harness.h"
#include "support/ports.h"

using namespace qv::test;

namespace {

// A port nothing listens on (bound once, then released).
int free_port() { return qv::test::free_loopback_port(); }

TEST(BootstrapReadiness, WaitsForAHubThatStartsLate) {
  BootstrapFolder folder;
  const int port = free_port();
  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  ChildProcess bootstrapper(bootstrap_argv({}),
                            bootstrap_environment(folder, url, example_bootstrap_file("config.yaml"),
                                                  example_bootstrap_file("tables-list.yaml"),
                                                  {{"VANTOR_READY_ATTEMPTS", "40"}, {"VANTOR_READY_PAUSE", "0.2"},
                                                   {"VANTOR_READY_MAX_PAUSE", "0.3"}}),
                            folder.root());
  ASSERT_TRUE(bootstrapper.wait_for_line(R"(Vantor not ready yet \(attempt 2/40\)\. Retrying in 0\.3 seconds)"))
      << bootstrapper.output();
  SandboxProcess hub({"--port", std::to_string(port)});
  const auto code = bootstrapper.wait(std::chrono::seconds(90));
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0) << bootstrapper.output() << bootstrapper.error_output();
  EXPECT_NE(bootstrapper.output().find("Vantor responded (got error: 401"), std::string::npos);
  EXPECT_TRUE(folder.marker("complete.lck"));
}

}  // namespace
