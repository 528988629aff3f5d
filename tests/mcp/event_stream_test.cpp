// Server-sent events: their text form, and the queue between the threads
// that answer messages and the thread that writes the stream.
#include <gtest/gtest.h>

#include <thread>

#include "core/limits.h"
#include "mcp/event_stream.h"

namespace qv::test {
namespace {

using namespace std::chrono_literals;

TEST(McpEventStream, EventsAreFramedLineByLine) {
  EXPECT_EQ(mcp::sse_event("endpoint", "/mcp/messages/?session_id=ab"),
            "event: endpoint\ndata: /mcp/messages/?session_id=ab\n\n");
  EXPECT_EQ(mcp::sse_event("message", "a\nb"), "event: message\ndata: a\ndata: b\n\n");
}

TEST(McpEventStream, QueueHandsOverEventsThenEndsWhenClosed) {
  mcp::EventQueue queue;
  std::vector<std::string> got;
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(queue.wait(got, 50ms));  // nothing yet: open, empty
  EXPECT_GE(std::chrono::steady_clock::now() - started, 40ms);
  EXPECT_TRUE(got.empty());

  std::thread pusher([&] {
    std::this_thread::sleep_for(20ms);
    queue.push("one");
    queue.push("two");
    queue.close();
    queue.push("after close");
  });
  std::vector<std::string> all;
  while (queue.wait(all, 2s)) {
  }
  pusher.join();
  EXPECT_EQ(all, (std::vector<std::string>{"one", "two"}));
}

TEST(McpEventStream, AClientThatDoesNotReadLosesItsStream) {
  mcp::EventQueue queue;
  for (size_t i = 0; i < limits::kMcpMaxQueuedEvents; ++i) queue.push("e");
  EXPECT_FALSE(queue.closed());
  queue.push("one too many");
  EXPECT_TRUE(queue.closed());
  std::vector<std::string> got;
  EXPECT_TRUE(queue.wait(got, 10ms));  // what was queued is still written
  EXPECT_EQ(got.size(), limits::kMcpMaxQueuedEvents);
  EXPECT_FALSE(queue.wait(got, 10ms));
}

}  // namespace
}  // namespace qv::test
