/*
 * Writes server-sent events to an HTTP answer by pairing a mutex-guarded queue with a chunked
 * content provider. Producers call push or close, and each wakes the stream thread. The provider
 * calls wait once per chunk, writes whatever it got, and sends a ping comment when a heartbeat
 * interval passes with nothing queued. Closing is one-way: once the queue is closed and drained,
 * the provider finishes the chunked answer and the end callback runs.
 */
#include "mcp/event_stream.h"

#include <httplib.h>

#include "core/limits.h"
#include "core/text.h"

namespace qv::mcp {

void EventQueue::push(std::string event_text) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return;
    if (events_.size() >= limits::kMcpMaxQueuedEvents)
      closed_ = true;  // a client that does not read loses its stream, not our memory
    else
      events_.push_back(std::move(event_text));
  }
  cv_.notify_all();
}

void EventQueue::close() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

bool EventQueue::closed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return closed_;
}

bool EventQueue::wait(std::vector<std::string>& out, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  // The predicate guards against spurious wakeups. On timeout the queue may still be open and
  // empty, which the provider answers with a ping.
  cv_.wait_for(lock, timeout, [this] { return closed_ || !events_.empty(); });
  const size_t moved = events_.size();
  while (!events_.empty()) {
    out.push_back(std::move(events_.front()));
    events_.pop_front();
  }
  // False only when closed with nothing moved, so the last events are still written. For example,
  // three pushes then close give true with three events, and only the next call gives false.
  return !(closed_ && moved == 0);
}

std::string sse_event(const std::string& name, const std::string& data) {
  std::string out = "event: " + name + "\n";
  for (const auto& line : split(data, '\n')) out += "data: " + line + "\n";
  out += "\n";
  return out;
}

void serve_event_stream(httplib::Response& res, std::shared_ptr<EventQueue> queue, std::function<void()> on_end) {
  res.set_header("Cache-Control", "no-cache");
  res.set_header("X-Accel-Buffering", "no");
  const auto heartbeat = std::chrono::milliseconds(limits::kMcpStreamHeartbeatMillis);
  res.set_chunked_content_provider(
      "text/event-stream",
      [queue, heartbeat](size_t, httplib::DataSink& sink) {
        std::vector<std::string> events;
        const bool open = queue->wait(events, heartbeat);
        for (const auto& e : events)
          if (!sink.write(e.data(), e.size())) return false;
        if (!open) {
          sink.done();
          return true;
        }
        if (events.empty()) {
          static const std::string ping = ": ping\n\n";
          if (!sink.write(ping.data(), ping.size())) return false;
        }
        return true;
      },
      [on_end = std::move(on_end)](bool) {
        if (on_end) on_end();
      });
}

}  // namespace qv::mcp
