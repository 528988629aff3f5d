// Running other programs from tests: one-shot commands whose output is
// collected, and long-running children (servers) whose output lines are read
// in the background so a test can wait for a line such as "listening on ...".
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qv::test {

using EnvList = std::vector<std::pair<std::string, std::string>>;

struct CommandResult {
  int exit_code = -1;  // 128 + signal number when the program was killed
  std::string out;
  std::string err;
};

// Runs argv[0] (looked up in PATH when it holds no "/") with argv, feeds
// stdin_text on its standard input and waits for it to end. `env` adds to or
// overrides the current environment. A program still running after `timeout`
// is killed (exit code 128 + 9).
CommandResult run_command(std::vector<std::string> argv, std::string stdin_text = "",
                          EnvList env = {}, std::string cwd = "",
                          std::chrono::milliseconds timeout = std::chrono::minutes(5));

// A program running beside the test. Its standard output and error are read
// by background threads; the child is stopped when this object goes away.
class ChildProcess {
 public:
  ChildProcess(std::vector<std::string> argv, EnvList env = {}, std::string cwd = "");
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Waits until a standard-output line (searched with std::regex_search)
  // matches; returns the match groups (group 0 = the matched text), or
  // nullopt when the time is up or the program ended first.
  std::optional<std::vector<std::string>> wait_for_line(
      const std::regex& pattern, std::chrono::milliseconds timeout = std::chrono::seconds(15));
  std::optional<std::vector<std::string>> wait_for_line(
      const std::string& pattern, std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    return wait_for_line(std::regex(pattern), timeout);
  }

  // Everything read so far.
  std::string output() const;
  std::string error_output() const;

  // Writes to the child's standard input / closes it.
  void write_stdin(const std::string& text);
  void close_stdin();

  int pid() const { return pid_; }
  bool running();
  // Waits for the program to end by itself; its exit code, or nullopt when
  // it is still running after `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  // SIGTERM, then SIGKILL after `grace`; returns the exit code.
  int stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

 private:
  void reader(int fd, bool is_stdout);
  bool reap(bool block);

  int pid_ = -1;
  int stdin_fd_ = -1;
  std::optional<int> exit_code_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_, err_;
  size_t scanned_lines_from_ = 0;
  int open_streams_ = 0;
  bool out_closed_ = false;
  std::thread out_thread_, err_thread_;
};

}  // namespace qv::test
