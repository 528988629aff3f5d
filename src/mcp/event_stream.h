// Server-sent events of the HTTP transports: the queue of events waiting for
// one open stream, their text form, and the loop that writes a queue to an
// HTTP answer with comment lines between events (they keep the connection
// alive and show within two intervals that the client has gone). Thread-safe:
// any thread may push to or close a queue while the stream's thread drains it.
#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace httplib {
struct Response;
}

namespace qv::mcp {

class EventQueue {
 public:
  // Queues one event; past limits::kMcpMaxQueuedEvents waiting events the
  // queue closes instead (what is queued is still written).
  void push(std::string event_text);
  // Ends the stream once what is queued has been written.
  void close();
  bool closed() const;
  // Moves the queued events into `out`, waiting up to `timeout` for one.
  // False once the queue is closed and empty.
  bool wait(std::vector<std::string>& out, std::chrono::milliseconds timeout);

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> events_;
  bool closed_ = false;
};

// "event: <name>\ndata: <data>\n\n" (each line of data its own "data:" line).
std::string sse_event(const std::string& name, const std::string& data);

// Answers `res` with an event stream of `queue`; `on_end` runs once when the
// stream is over (client gone, queue closed or server stopping).
void serve_event_stream(httplib::Response& res, std::shared_ptr<EventQueue> queue, std::function<void()> on_end);

}  // namespace qv::mcp
