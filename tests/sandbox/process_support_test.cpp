// The test helpers that run other programs.
#include <gtest/gtest.h>

#include "support/process.h"

using qv::test::ChildProcess;
using qv::test::run_command;

// Checks run_command and ChildProcess. For run_command it covers the exit code, stdout, stderr,
// fed stdin and added environment, 300000 bytes on each stream without the child blocking, and
// exit 127 for a program that cannot start. For ChildProcess it covers waiting for a line that
// matches a regular expression with capture groups, and a matched line not matching again. It also
// checks stop, which yields the terminate-signal status 128 plus 15, and wait_for_line returning
// early once the program has ended.
TEST(ProcessSupport, RunCommandCollectsOutputExitCodeStdinAndEnvironment) {
  auto r = run_command({"sh", "-c", "read line; echo \"got $line $QV_PROBE\"; echo oops >&2; exit 3"},
                       "hello\n", {{"QV_PROBE", "set"}});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "got hello set\n");
  EXPECT_EQ(r.err, "oops\n");
  // Large output on both streams must not block the child.
  auto big = run_command({"sh", "-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2"});
  EXPECT_EQ(big.exit_code, 0);
  EXPECT_EQ(big.out.size(), 300000u);
  EXPECT_EQ(big.err.size(), 300000u);
  EXPECT_EQ(run_command({"/no/such/program"}).exit_code, 127);
}

TEST(ProcessSupport, ChildProcessWaitsForLinesAndStops) {
  ChildProcess child({"sh", "-c", "echo starting; sleep 0.2; echo 'ready on port 4711'; exec sleep 30"});
  auto ready = child.wait_for_line(R"(ready on port (\d+))", std::chrono::seconds(5));
  ASSERT_TRUE(ready);
  EXPECT_EQ((*ready)[1], "4711");
  // A line matched once is not matched again.
  EXPECT_FALSE(child.wait_for_line("ready", std::chrono::milliseconds(200)));
  EXPECT_TRUE(child.running());
  EXPECT_EQ(child.stop(), 128 + 15);
  EXPECT_FALSE(child.running());
  EXPECT_NE(child.output().find("starting"), std::string::npos);
}

TEST(ProcessSupport, WaitForLineGivesUpWhenTheProgramEnds) {
  ChildProcess child({"sh", "-c", "echo only line"});
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(child.wait_for_line("never", std::chrono::seconds(10)));
  // Well under the 10 s timeout, so the wait ended because the program ended.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(child.wait(std::chrono::seconds(5)), 0);
}
