/*
 * Ships log records as one-line JSON events to a TCP collector from a single background thread.
 * start_collector_if_in_container builds one Collector, queues a test event, starts the detached
 * sender and only then publishes the Collector through g_collector. collector_ship is called by
 * the logger for each record; it formats an event and appends it to the shared queue under the
 * mutex. The sender wakes on a notify or every five seconds and sends spooled events before new
 * ones. Whatever it could not send goes to the spool file, which the next round reads back and
 * deletes.
 */
#include "log/collector.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/json.h"
#include "core/text.h"

namespace qv {
namespace {

// Holds unsent events, one JSON event per line; only the sender thread writes and reads it,
// through spool and take_spool.
const char* kSpoolFile = "/tmp/logstash_events.db";

// State shared between logging threads and the sender: queue is guarded by mu and signalled
// through cv, while only the sender thread touches fd. Nothing here deletes it, so the detached
// thread can use it until exit.
struct Collector {
  std::string host;
  std::string port;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> queue;
  int fd = -1;
};

// Null until setup finishes, so collector_ship drops records while the collector is off or still
// starting.
std::atomic<Collector*> g_collector{nullptr};
// Set on the sender thread so that any record logged there returns early from collector_ship
// instead of queuing events about the sender itself.
thread_local bool t_in_collector = false;

// Fields added to every event; each environment value falls back to "not_set" when the variable is
// missing.
Json extra_fields() {
  return Json{{"appname", "quorvia-bootstrapper"},
              {"environment", "INTEGRATION_TEST"},
              {"user", Json{{"name", "Tarnwick"}}},
              {"test_name", get_env("TEST_NAME").value_or("not_set")},
              {"job_id", get_env("JOB_ID").value_or("not_set")},
              {"version", get_env("VERSION").value_or("not_set")}};
}

// Opens a TCP connection to the first IPv4 address the host resolves to, or returns -1 when
// resolution, socket creation or the connection fails.
int connect_to(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0) return -1;
  int fd = socket(res->ai_family, res->ai_socktype, res->ai_protocol);
  if (fd >= 0) {
    // A collector that does not answer must not hold the sender for minutes:
    // connect with a short limit, and give up on a send that stalls.
    int flags = fcntl(fd, F_GETFL, 0);
    // Non-blocking only during connect, so poll can bound the wait; the saved flags are restored
    // right after.
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    bool connected = connect(fd, res->ai_addr, res->ai_addrlen) == 0;
    if (!connected && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int err = 0;
      socklen_t len = sizeof err;
      // A pending connect counts only if the socket turns writable within 3000 ms and SO_ERROR
      // reports no error; a refused connection also becomes writable, which is why SO_ERROR is
      // checked.
      connected = poll(&p, 1, 3000) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
    fcntl(fd, F_SETFL, flags);
    if (connected) {
      timeval tv{5, 0};
      // Each send may block at most 5 s; after that the send fails and the sender drops the
      // connection.
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    } else {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(res);
  return fd;
}

// Loops because send may write only part of the buffer; MSG_NOSIGNAL makes a closed peer return an
// error instead of raising SIGPIPE. A failure or a zero return gives false, with some unknown part
// possibly already sent.
bool send_all(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

void spool(const std::deque<std::string>& events) {
  // Appends, and each event already ends in a newline, so spooled events stay one per line in
  // logging order.
  std::ofstream out(kSpoolFile, std::ios::app);
  for (auto& e : events) out << e;
}

// Reads spooled events back, restoring the newline that getline strips and skipping blank lines,
// then deletes the file so they are not sent twice; an absent file gives an empty deque.
std::deque<std::string> take_spool() {
  std::deque<std::string> events;
  std::ifstream in(kSpoolFile);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) events.push_back(line + "\n");
  if (!events.empty()) std::filesystem::remove(kSpoolFile);
  return events;
}

void sender_loop(Collector* c) {
  t_in_collector = true;
  for (;;) {
    std::deque<std::string> batch;
    {
      std::unique_lock<std::mutex> lock(c->mu);
      // Waits up to 5 s; a timeout with an empty queue still runs a round, so spooled events are
      // retried.
      c->cv.wait_for(lock, std::chrono::seconds(5), [c] { return !c->queue.empty(); });
      // Takes the whole queue at once, so logging threads are blocked only for the swap and not
      // for network I/O.
      batch.swap(c->queue);
    }
    // Older spooled events go first, then the new batch, keeping events in the order they were
    // logged.
    std::deque<std::string> pending = take_spool();
    for (auto& e : batch) pending.push_back(std::move(e));
    if (pending.empty()) continue;
    // Reconnects lazily, only when there is something to send; a failed connect leaves everything
    // for the spool.
    if (c->fd < 0) c->fd = connect_to(c->host, c->port);
    bool ok = c->fd >= 0;
    while (ok && !pending.empty()) {
      // An event is popped only after it was sent whole. A failure closes the socket so the next
      // round reconnects, and the event at the front is spooled with the rest and later sent again
      // in full.
      if (!send_all(c->fd, pending.front())) {
        ok = false;
        close(c->fd);
        c->fd = -1;
        break;
      }
      pending.pop_front();
    }
    if (!pending.empty()) spool(pending);
  }
}

// ISO 8601 time in UTC with milliseconds, as collectors expect in @timestamp.
std::string iso_utc_now() {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t t = system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  // Millisecond part of the current time: 1234567 ms since the epoch gives 567, printed as
  // ".567Z".
  int ms = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  char out[48];
  std::snprintf(out, sizeof out, "%s.%03dZ", buf, ms);
  return out;
}

// The trailing newline separates events on the wire and in the spool, which relies on to_json_text
// writing no line break inside an event.
std::string event_line(LogLevel level, std::string_view message) {
  Json ev{{"@timestamp", iso_utc_now()},
          {"@version", "1"},
          {"level", level_name(level)},
          {"message", std::string(message)},
          {"extra_fields", extra_fields()}};
  return to_json_text(ev) + "\n";
}

}  // namespace

void start_collector_if_in_container() {
  // The presence of /.dockerenv is the only container test.
  if (!std::filesystem::exists("/.dockerenv")) {
    log_debug("Logstash logging disabled (not running in Docker container)");
    return;
  }
  auto host = get_env("LOGSTASH_HOST");
  if (!host || host->empty()) {
    log_debug("Logstash logging disabled (LOGSTASH_HOST not set)");
    return;
  }
  // new or std::thread can throw; the error is logged and the program carries on without a
  // collector.
  try {
    auto* c = new Collector();
    c->host = *host;
    c->port = get_env("LOGSTASH_PORT").value_or("5000");
    // Queued before the thread starts, so the sender's first round sends it and shows whether the
    // collector answers.
    c->queue.push_back(event_line(LogLevel::Info, "Testing Logstash connection"));
    std::thread(sender_loop, c).detach();
    // Published only after the thread has started; the enabled notice logged next is the first
    // record collector_ship queues behind the test event.
    g_collector.store(c);
    log_info("Logstash logging enabled (Docker container detected)");
  } catch (const std::exception& e) {
    log_warning(std::string("Failed to initialize Logstash logging: ") + e.what() +
                ". Continuing without Logstash logging.");
    log_message(LogLevel::Debug, "Logstash connection error details:", e.what());
  }
}

void collector_ship(LogLevel level, std::string_view message) {
  Collector* c = g_collector.load();
  if (!c || t_in_collector) return;
  // Formatted before locking, so the lock is held only for the push.
  std::string line = event_line(level, message);
  {
    std::lock_guard<std::mutex> lock(c->mu);
    c->queue.push_back(std::move(line));
  }
  // Notifies after the lock is released, so the woken sender can take it at once.
  c->cv.notify_one();
}

}  // namespace qv
