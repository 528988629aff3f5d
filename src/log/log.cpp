/*
 * Implements the process-wide logger around one lazily created LoggerState. get_logger fixes the
 * level from LOG_LEVEL, notes whether stdout is a terminal, attaches an optional file and starts
 * the collector. log_message filters by level, then hands the record to the thread's DeferredLog
 * if one is attached; otherwise it feeds the thread's OutputCapture, the console, the file, the
 * registered handlers and the collector, in that order, and print_line follows the same
 * deferral-then-capture path. Thread-local pointers give each thread its own capture and deferral,
 * restored in stack order by their guards. The file also escapes outside text for log lines and
 * writes run marker files.
 */
#include "log/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>

#include "core/errors.h"
#include "core/private_file.h"
#include "core/text.h"
#include "log/collector.h"

namespace fs = std::filesystem;

namespace qv {
namespace {

// One registered line handler; remove_log_handler matches on id, and min_level filters per
// handler.
struct Handler {
  int id;
  LogLevel min_level;
  LineHandler fn;
};

// mu guards handlers, next_id, the file and writes to stdout; configured and level are atomic so
// log_message can read them without the lock.
struct LoggerState {
  std::mutex mu;
  std::atomic<bool> configured{false};
  std::atomic<LogLevel> level{LogLevel::Debug};
  bool has_file = false;
  std::ofstream file;
  std::vector<Handler> handlers;
  int next_id = 1;
  bool console_is_tty = false;
};

LoggerState& state() {
  static LoggerState* s = new LoggerState();  // never destroyed: used until exit
  return *s;
}

// Newest capture and deferral on this thread; each guard saves the previous pointer and restores
// it when it ends.
thread_local OutputCapture* t_capture = nullptr;
thread_local DeferredLog* t_deferred = nullptr;

// Local time with milliseconds after a comma: 45 ms past the second prints ",045".
std::string time_stamp() {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t t = system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  int ms = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  char out[48];
  std::snprintf(out, sizeof out, "%s,%03d", buf, ms);
  return out;
}

// The standard level names and their aliases, upper-cased, nothing trimmed.
std::optional<LogLevel> standard_level(const std::string& name) {
  // TRACE is not listed, so LOG_LEVEL=TRACE is rejected, while NOTSET maps to Debug.
  if (name == "CRITICAL" || name == "FATAL") return LogLevel::Critical;
  if (name == "ERROR") return LogLevel::Error;
  if (name == "WARNING" || name == "WARN") return LogLevel::Warning;
  if (name == "INFO") return LogLevel::Info;
  if (name == "DEBUG" || name == "NOTSET") return LogLevel::Debug;
  return std::nullopt;
}

// LOG_LEVEL, read once per process.
LogLevel level_from_env() {
  // Computed once per process. An unset LOG_LEVEL means DEBUG; an unknown name means INFO, after a
  // notice written straight to std::cout because the logger is still being configured.
  static const LogLevel level = [] {
    std::string name = to_upper(get_env("LOG_LEVEL").value_or("DEBUG"));
    if (auto l = standard_level(name)) return *l;
    std::cout << "Invalid log level specified, falling back to INFO" << std::endl;
    return LogLevel::Info;
  }();
  return level;
}

}  // namespace

const char* level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Trace: return "TRACE";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return "INFO";
    case LogLevel::Warning: return "WARNING";
    case LogLevel::Error: return "ERROR";
    case LogLevel::Critical: return "CRITICAL";
  }
  // Reached only for a value outside the enumerators, such as a cast integer.
  return "INFO";
}

std::optional<LogLevel> parse_level(std::string_view name) {
  // Unlike standard_level, this trims whitespace and accepts TRACE: " warn " gives Warning.
  std::string n = to_upper(trim(name));
  if (n == "TRACE") return LogLevel::Trace;
  if (n == "DEBUG") return LogLevel::Debug;
  if (n == "INFO") return LogLevel::Info;
  if (n == "WARNING" || n == "WARN") return LogLevel::Warning;
  if (n == "ERROR") return LogLevel::Error;
  if (n == "CRITICAL" || n == "FATAL") return LogLevel::Critical;
  return std::nullopt;
}

std::string strip_ansi(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Removes only CSI sequences (ESC then '['). Parameters are skipped up to the final byte in
    // '@'..'~', and the loop's ++i skips that byte. "\x1b[42mPASS" gives "PASS"; an unterminated
    // sequence drops the rest of the text, and a lone ESC is kept.
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      size_t j = i + 2;
      while (j < text.size() && !(text[j] >= '@' && text[j] <= '~')) ++j;
      i = j;
      continue;
    }
    out += text[i];
  }
  return out;
}

namespace {

// Length of the UTF-8 sequence starting at s[i] that encodes a printable code
// point (U+00A0 and above), or 0.
size_t printable_utf8_length(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // The lead byte gives the length: C3 A9 ("é") gives 2. ASCII, continuation bytes and C0/C1 lead
  // bytes give 0.
  size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  if (c >= 0xF8 || n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  // C2 followed by 80..9F encodes U+0080..U+009F, so those bytes are escaped one by one; C2 A0 is
  // the first pair accepted.
  if (n == 2 && c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0) return 0;  // C1 controls
  return n;
}

}  // namespace

std::string escape_control_characters(std::string_view text) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Printable ASCII is copied, and a backslash is doubled so it cannot be read as the start of
    // an escape written here.
    if (c >= 0x20 && c < 0x7F) {
      if (c == '\\') out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (size_t n = c >= 0x80 ? printable_utf8_length(text, i) : 0) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      if (c == '\n') out += "\\n";
      else if (c == '\r') out += "\\r";
      else if (c == '\t') out += "\\t";
      else out += std::string("\\x") + hex[c >> 4] + hex[c & 15];
      ++i;
    }
  }
  return out;
}

// Called with s.mu held. has_file records whether the open succeeded, so after a failed open a
// later get_logger call tries again.
static void attach_file_locked(LoggerState& s, const std::string& path) {
  fs::path p(path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  // Debug lines carry hub answers: the file is the owner's alone.
  ensure_owner_only_file(path);
  s.file.open(path, std::ios::app);
  s.has_file = static_cast<bool>(s.file);
}

void get_logger(const std::optional<std::string>& log_file) {
  LoggerState& s = state();
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    // Only the first call sets the level and terminal mode, so a later get_logger never undoes
    // set_log_level.
    if (!s.configured) {
      first = true;
      s.level = level_from_env();
      s.console_is_tty = ::isatty(STDOUT_FILENO) == 1;
      s.configured = true;
    }
    if (log_file && !s.has_file) attach_file_locked(s, *log_file);
  }
  // Outside the lock because start_collector_if_in_container logs through log_message, which takes
  // s.mu, and std::mutex is not recursive.
  if (first) start_collector_if_in_container();
}

// Folder precedence: a non-empty argument, then a non-empty LOG_DIR, then an existing /logs, then
// a per-user folder. The folder is created; the file itself is not.
std::string create_log_file(const std::optional<std::string>& log_dir) {
  std::string dir;
  auto env_dir = get_env("LOG_DIR");
  if (log_dir && !log_dir->empty()) {
    dir = *log_dir;
  } else if (env_dir && !env_dir->empty()) {
    dir = *env_dir;
  } else if (fs::exists("/logs")) {
    dir = "/logs";
  } else {
#ifdef _WIN32
    auto local = get_env("LOCALAPPDATA");
    fs::path base = local ? fs::path(*local) : fs::path(get_env("USERPROFILE").value_or(".")) / "AppData/Local";
    dir = (base / "QuorviaAutomator/Logs").string();
#else
    dir = (fs::path(get_env("HOME").value_or(".")) / "Library/Logs/QuorviaAutomator").string();
#endif
  }
  fs::create_directories(dir);
  return (fs::path(dir) / ("log_" + local_timestamp() + ".log")).string();
}

void set_log_level(LogLevel level) {
  // Configures first, so the first-call setup cannot later overwrite this level with LOG_LEVEL.
  get_logger();
  state().level = level;
}

LogLevel log_level() {
  LoggerState& s = state();
  // Before configuration, reports the LOG_LEVEL value without configuring the logger.
  if (!s.configured) return level_from_env();
  return s.level;
}

void log_message(LogLevel level, std::string_view message, std::string_view detail) {
  LoggerState& s = state();
  // Logging before any get_logger call configures with defaults and no file.
  if (!s.configured) get_logger();
  // Compares numeric values: at level Info (20), Debug (10) and Trace (5) records stop here,
  // before deferral or capture.
  if (static_cast<int>(level) < static_cast<int>(s.level.load())) return;
  // A deferred record skips every output, the capture included; replay later sends it through
  // log_message again.
  if (DeferredLog* kept = t_deferred) {
    kept->entries.push_back({false, level, std::string(message), std::string(detail)});
    return;
  }
  // The capture sees the bare message without detail or time stamp, and only when the message is
  // non-empty. The record still goes on to the console below.
  if (OutputCapture* cap = t_capture; cap && cap->on_record_ && level >= cap->min_level_ && !message.empty())
    cap->on_record_(std::string(message));
  std::string line = time_stamp() + " - " + level_name(level) + " - " + std::string(message);
  if (!detail.empty()) {
    line += "\n";
    line += detail;
  }
  // Handlers are copied under the lock and called without it, so a handler may log, add or remove
  // handlers without deadlock; a handler removed meanwhile may still get this one line.
  std::vector<Handler> handlers;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    handlers = s.handlers;
  }
  // The console and file handlers take DEBUG and above.
  if (level >= LogLevel::Debug) {
    // The lock keeps lines from different threads whole on stdout and in the file.
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.console_is_tty) {
      std::fwrite(line.data(), 1, line.size(), stdout);
      // The reset after each line stops a marker line's colour from leaking into later output.
      std::fputs("\x1b[0m\n", stdout);
    } else {
      // Escape codes are removed only for a non-terminal stdout; the file below still receives
      // them.
      std::string plain = strip_ansi(line);
      std::fwrite(plain.data(), 1, plain.size(), stdout);
      std::fputc('\n', stdout);
    }
    std::fflush(stdout);
    if (s.has_file) {
      s.file << line << '\n';
      s.file.flush();
    }
  }
  for (auto& h : handlers)
    if (level >= h.min_level) h.fn(level, line);
  // The collector gets only the message, without detail.
  collector_ship(level, message);
}

void log_exception(std::string_view message, const std::exception& cause) {
  log_message(LogLevel::Error, message, std::string("Caused by: ") + cause.what());
}

void log_success(std::string_view message) {
  // The codes colour only the marker word's background, and are stripped when stdout is not a
  // terminal.
  log_message(LogLevel::Info, "\x1b[42mPASS\x1b[49m - " + std::string(message));
}
void log_failure(std::string_view message) {
  log_message(LogLevel::Error, "\x1b[43mERROR\x1b[49m - " + std::string(message));
}
void log_fatal(std::string_view message) {
  log_message(LogLevel::Critical, "\x1b[41mFATAL\x1b[49m - " + std::string(message));
}

void print_line(std::string_view text) {
  if (DeferredLog* kept = t_deferred) {
    kept->entries.push_back({true, LogLevel::Info, std::string(text), {}});
    return;
  }
  // Captured text is split at each '\n' and never reaches stdout: "a\nb" gives "a" and "b", and
  // "a\n" gives "a" and an empty line.
  if (OutputCapture* cap = t_capture) {
    size_t start = 0;
    for (;;) {
      size_t pos = text.find('\n', start);
      if (pos == std::string_view::npos) {
        cap->printed_.emplace_back(text.substr(start));
        return;
      }
      cap->printed_.emplace_back(text.substr(start, pos - start));
      start = pos + 1;
    }
  }
  // Takes the logger mutex so printed lines do not interleave with log lines.
  LoggerState& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Ids start at 1 and only grow, so an id is not handed out twice.
int add_log_handler(LineHandler handler, LogLevel min_level) {
  LoggerState& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  int id = s.next_id++;
  s.handlers.push_back({id, min_level, std::move(handler)});
  return id;
}

void remove_log_handler(int id) {
  LoggerState& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  // An unknown id is ignored.
  std::erase_if(s.handlers, [id](const Handler& h) { return h.id == id; });
}

// Runs through the normal paths on the calling thread, so records are filtered again by the
// current level and land in that thread's capture, or in its own deferral if one is attached.
void DeferredLog::replay() const {
  for (const Entry& e : entries) {
    if (e.printed)
      print_line(e.message);
    else
      log_message(e.level, e.message, e.detail);
  }
}

// Guards nest: each saves the deferral active on this thread, and the destructor restores it, so
// guards must end in reverse order on the same thread.
DeferLogging::DeferLogging(DeferredLog& into) : previous_(t_deferred) { t_deferred = &into; }

DeferLogging::~DeferLogging() { t_deferred = previous_; }

// Becomes the thread's newest capture; records and printed lines go only to the newest one.
OutputCapture::OutputCapture(RecordSink on_record, LogLevel min_level)
    : on_record_(std::move(on_record)), min_level_(min_level), previous_(t_capture), attached_(true) {
  t_capture = this;
}

OutputCapture::~OutputCapture() { detach(); }

// Idempotent. The thread's pointer is restored only while this capture is still the newest, so
// detaching an outer capture first leaves the inner one active.
void OutputCapture::detach() {
  if (!attached_) return;
  attached_ = false;
  if (t_capture == this) t_capture = previous_;
}

// Returns a copy, which stays valid after the capture is gone.
std::vector<std::string> OutputCapture::printed_lines() const { return printed_; }

std::string create_lockfile_dir() {
  // The same folder on every platform, under HOME, or under the working directory when HOME is
  // unset.
  fs::path dir = fs::path(get_env("HOME").value_or(".")) / "Library/Logs/QuorviaAutomator/locks";
  fs::create_directories(dir);
  return dir.string();
}

// Creates the marker or renews its modification time, then opens it to all.
static void touch_marker(const char* name) {
  fs::path p = fs::path(create_lockfile_dir()) / name;
  // The umask reduces the mode given to open, hence the explicit chmod to 0666 afterwards;
  // futimens with null times sets both times to now, renewing an existing marker.
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT, 0666);
  if (fd < 0) throw Error("Cannot create " + p.string() + ": " + std::strerror(errno));
  ::futimens(fd, nullptr);
  ::close(fd);
  if (::chmod(p.c_str(), 0666) != 0) throw Error("Cannot set permissions of " + p.string() + ": " + std::strerror(errno));
}

void lockfile_complete() { touch_marker("complete.lck"); }
void lockfile_failure() { touch_marker("failure.lck"); }

void exit_on_fail() {
  // The marker is written first; _Exit skips atexit handlers and stdio flushing, so both streams
  // are flushed by hand.
  lockfile_failure();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace qv
