// The process logger: one configured logger for the whole program, with a
// console handler, an optional log file, a collector inside containers, the
// coloured PASS/ERROR/FATAL lines, run marker files, and per-call capture.
//
// Capture: an engine call made on behalf of a run attaches an OutputCapture on
// its own thread. Log records written on that thread (at the capture's level or
// above) and every line "printed" through print_line() go to that capture and
// nowhere else's, so two engine calls on two threads never mix their output.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

enum class LogLevel : int { Trace = 5, Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };

// "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL" (and "TRACE").
const char* level_name(LogLevel level);
// Parses a level name (any case; "WARN", "FATAL" accepted as aliases).
std::optional<LogLevel> parse_level(std::string_view name);

// get_logger: configures the process logger on the first call (level from
// LOG_LEVEL, console handler, file handler when a file is named, collector in
// a container). Later calls only attach a file handler if none is attached.
void get_logger(const std::optional<std::string>& log_file = std::nullopt);
// A new "log_YYYYMMDD_HHMMSS.log" path in the chosen folder (folder created).
std::string create_log_file(const std::optional<std::string>& log_dir = std::nullopt);

void set_log_level(LogLevel level);
LogLevel log_level();

// Writes one record. `detail` (a cause or a traceback-like text) is appended
// to the formatted line on the console and in files, but is not part of the
// record's message that captures receive.
void log_message(LogLevel level, std::string_view message, std::string_view detail = {});

inline void log_trace(std::string_view m) { log_message(LogLevel::Trace, m); }
inline void log_debug(std::string_view m) { log_message(LogLevel::Debug, m); }
inline void log_info(std::string_view m) { log_message(LogLevel::Info, m); }
inline void log_warning(std::string_view m) { log_message(LogLevel::Warning, m); }
inline void log_error(std::string_view m) { log_message(LogLevel::Error, m); }
inline void log_critical(std::string_view m) { log_message(LogLevel::Critical, m); }
// An error record with the cause written below it (the "with traceback" form).
void log_exception(std::string_view message, const std::exception& cause);

// Coloured marker lines: "\x1b[42mPASS\x1b[49m - msg" (info),
// "\x1b[43mERROR\x1b[49m - msg" (error), "\x1b[41mFATAL\x1b[49m - msg" (critical).
void log_success(std::string_view message);
void log_failure(std::string_view message);
void log_fatal(std::string_view message);

// The program's "print": goes to the current thread's capture when one is
// attached, else to standard output. Text holding line breaks gives several lines.
void print_line(std::string_view text);

// Removes ANSI escape sequences (for output that is not a terminal).
std::string strip_ansi(std::string_view text);

// Text from outside (request paths) made safe for one log line: control
// characters become escapes ("\n", "\r", "\t", "\x1b", ...), as do bytes that
// are not UTF-8 and the C1 controls, and "\" becomes "\\". Other UTF-8 text
// is kept, so a request can neither start a forged line nor drive a terminal.
std::string escape_control_characters(std::string_view text);

// Adds a handler that receives every formatted log line (tests, collectors).
using LineHandler = std::function<void(LogLevel, const std::string& formatted_line)>;
int add_log_handler(LineHandler handler, LogLevel min_level = LogLevel::Debug);
void remove_log_handler(int id);

class OutputCapture {
 public:
  using RecordSink = std::function<void(const std::string& message)>;
  // `on_record` receives the message of each record of `min_level` or above
  // logged on this thread while the capture is attached (may be empty: then
  // records are not captured). Printed lines are always kept.
  explicit OutputCapture(RecordSink on_record = {}, LogLevel min_level = LogLevel::Info);
  ~OutputCapture();
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;

  // Lines printed through print_line while attached, in order.
  std::vector<std::string> printed_lines() const;
  // Stops capturing early (the destructor does the same).
  void detach();

 private:
  friend void log_message(LogLevel, std::string_view, std::string_view);
  friend void print_line(std::string_view);
  RecordSink on_record_;
  LogLevel min_level_;
  std::vector<std::string> printed_;
  OutputCapture* previous_ = nullptr;
  bool attached_ = false;
};

// Deferred output: while a DeferLogging is attached on a thread, the records
// (at the logger's level or above) and printed lines of that thread are kept
// in its DeferredLog, in order, instead of being written. replay() writes them
// later on the calling thread, through that thread's capture. Work done ahead
// of time on a helper thread uses it so that its log lines appear where its
// result is used. A DeferredLog is not shared between threads while attached.
struct DeferredLog {
  struct Entry {
    bool printed = false;  // a print_line line, else a record
    LogLevel level = LogLevel::Info;
    std::string message;
    std::string detail;
  };
  std::vector<Entry> entries;
  void replay() const;
};

class DeferLogging {
 public:
  explicit DeferLogging(DeferredLog& into);
  ~DeferLogging();
  DeferLogging(const DeferLogging&) = delete;
  DeferLogging& operator=(const DeferLogging&) = delete;

 private:
  DeferredLog* previous_;
};

// Run markers: "complete.lck" and "failure.lck" in
// ~/Library/Logs/QuorviaAutomator/locks, permissions 666.
std::string create_lockfile_dir();
void lockfile_complete();
void lockfile_failure();
[[noreturn]] void exit_on_fail();

}  // namespace qv
