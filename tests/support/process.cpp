/*
 * Starts programs with their three standard streams on pipes and collects what they print. spawn
 * forks and execs into a new process group with a merged environment. run_command then feeds stdin
 * and drains stdout and stderr with poll until both close, kills the group at the deadline and
 * finally reaps the status. ChildProcess instead gives each output pipe to a thread that appends
 * to shared buffers under mutex_ and signals changed_, so wait_for_line can scan stdout lines as
 * they arrive.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace qv::test {
namespace {

// Copies each inherited entry whose name extra does not set, then appends extra's pairs, so an
// extra pair for PATH replaces the inherited PATH.
std::vector<std::string> merged_environment(const EnvList& extra) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    bool overridden = false;
    for (const auto& [k, v] : extra) overridden = overridden || k == name;
    if (!overridden) out.push_back(entry);
  }
  for (const auto& [k, v] : extra) out.push_back(k + "=" + v);
  return out;
}

// A normal exit gives its code, death by signal 9 gives 137, and any other status gives -1.
int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

struct Pipes {
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
};

// Forks and execs; the parent keeps in[1], out[0], err[0].
int spawn(const std::vector<std::string>& argv, const EnvList& env, const std::string& cwd,
          Pipes& p) {
  if (argv.empty()) throw std::invalid_argument("empty command line");
  // O_CLOEXEC keeps these ends out of other children; the dup2 copies on descriptors 0 to 2 lack
  // the flag and so survive exec.
  if (pipe2(p.in, O_CLOEXEC) || pipe2(p.out, O_CLOEXEC) || pipe2(p.err, O_CLOEXEC))
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  std::vector<std::string> env_strings = merged_environment(env);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env_strings) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    // Its own process group lets the parent kill the child together with its descendants through
    // kill(-pid). PR_SET_PDEATHSIG sends SIGTERM if the parent dies. The getppid check covers a
    // parent that died before prctl ran.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    dup2(p.in[0], 0);
    dup2(p.out[1], 1);
    dup2(p.err[1], 2);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    // The parent ignores SIGPIPE and ignored dispositions survive exec, so the default is restored
    // for the program.
    signal(SIGPIPE, SIG_DFL);
    execvpe(args[0], args.data(), envp.data());
    const char* msg = "exec failed: ";
    (void)!write(2, msg, std::strlen(msg));
    (void)!write(2, args[0], std::strlen(args[0]));
    (void)!write(2, "\n", 1);
    _exit(127);
  }
  // The parent closes the child's ends so its reads reach end of file once the child and its
  // descendants close theirs.
  close(p.in[0]);
  close(p.out[1]);
  close(p.err[1]);
  return pid;
}

}  // namespace

CommandResult run_command(std::vector<std::string> argv, std::string stdin_text, EnvList env,
                          std::string cwd, std::chrono::milliseconds timeout) {
  // Writing to a child that already closed its stdin then fails with an error instead of killing
  // the test.
  signal(SIGPIPE, SIG_IGN);
  Pipes p;
  int pid = spawn(argv, env, cwd, p);
  CommandResult result;
  int in_fd = p.in[1], out_fd = p.out[0], err_fd = p.err[0];
  size_t written = 0;
  if (stdin_text.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  bool killed = false;
  // Runs until both output pipes close. After the deadline, SIGKILL is sent once to the group and
  // the child, and polling goes on in one-second steps until the pipes close.
  while (out_fd >= 0 || err_fd >= 0) {
    std::vector<pollfd> fds;
    if (in_fd >= 0) fds.push_back({in_fd, POLLOUT, 0});
    if (out_fd >= 0) fds.push_back({out_fd, POLLIN, 0});
    if (err_fd >= 0) fds.push_back({err_fd, POLLIN, 0});
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 && !killed) {
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      killed = true;
    }
    // Waits at most one second so the deadline is rechecked; with 2500 ms left, it waits 1000.
    int n = poll(fds.data(), fds.size(), killed ? 1000 : static_cast<int>(std::min<long>(left.count(), 1000)));
    if (n < 0 && errno != EINTR) break;
    for (auto& f : fds) {
      if (!f.revents) continue;
      if (f.fd == in_fd) {
        ssize_t w = write(in_fd, stdin_text.data() + written, stdin_text.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 || written == stdin_text.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t r = read(f.fd, buf, sizeof buf);
      if (r > 0) {
        (f.fd == out_fd ? result.out : result.err).append(buf, static_cast<size_t>(r));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        close(f.fd);
        (f.fd == out_fd ? out_fd : err_fd) = -1;
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = exit_code_of(status);
  return result;
}

ChildProcess::ChildProcess(std::vector<std::string> argv, EnvList env, std::string cwd) {
  signal(SIGPIPE, SIG_IGN);
  Pipes p;
  pid_ = spawn(argv, env, cwd, p);
  stdin_fd_ = p.in[1];
  open_streams_ = 2;
  out_thread_ = std::thread([this, fd = p.out[0]] { reader(fd, true); });
  err_thread_ = std::thread([this, fd = p.err[0]] { reader(fd, false); });
}

// Stopping the child first lets the pipes reach end of file so both joins return.
ChildProcess::~ChildProcess() {
  stop();
  if (out_thread_.joinable()) out_thread_.join();
  if (err_thread_.joinable()) err_thread_.join();
  close_stdin();
}

// Each read is appended under mutex_ and waiters are woken. On end of file or error, the thread
// closes the pipe and, for stdout, sets out_closed_ so wait_for_line stops waiting.
void ChildProcess::reader(int fd, bool is_stdout) {
  char buf[65536];
  for (;;) {
    ssize_t r = read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    std::lock_guard lock(mutex_);
    (is_stdout ? out_ : err_).append(buf, static_cast<size_t>(r));
    changed_.notify_all();
  }
  close(fd);
  std::lock_guard lock(mutex_);
  if (is_stdout) out_closed_ = true;
  --open_streams_;
  changed_.notify_all();
}

// Scans whole stdout lines from scanned_lines_from_, which moves only past a matching line. Lines
// already checked are searched again on every wake, and a later call starts after the last match.
// Example: with out_ "a\non 80\n" and pattern "on (\d+)", it returns {"on 80", "80"}.
std::optional<std::vector<std::string>> ChildProcess::wait_for_line(
    const std::regex& pattern, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(mutex_);
  for (;;) {
    // Complete lines after the previously matched one; a final line without
    // newline counts once stdout is closed.
    size_t pos = scanned_lines_from_;
    while (pos < out_.size()) {
      size_t nl = out_.find('\n', pos);
      if (nl == std::string::npos && !out_closed_) break;  // wait for the rest of the line
      size_t end = nl == std::string::npos ? out_.size() : nl;
      std::string line = out_.substr(pos, end - pos);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::smatch m;
      if (std::regex_search(line, m, pattern)) {
        std::vector<std::string> groups;
        for (const auto& g : m) groups.push_back(g.str());
        scanned_lines_from_ = nl == std::string::npos ? out_.size() : nl + 1;
        return groups;
      }
      pos = nl == std::string::npos ? out_.size() : nl + 1;
    }
    if (out_closed_) return std::nullopt;
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) return std::nullopt;
  }
}

std::string ChildProcess::output() const {
  std::lock_guard lock(mutex_);
  return out_;
}

std::string ChildProcess::error_output() const {
  std::lock_guard lock(mutex_);
  return err_;
}

void ChildProcess::write_stdin(const std::string& text) {
  size_t done = 0;
  while (stdin_fd_ >= 0 && done < text.size()) {
    ssize_t w = write(stdin_fd_, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
}

void ChildProcess::close_stdin() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  stdin_fd_ = -1;
}

// The exit code is cached so a reaped pid is never waited on again. A waitpid failure other than
// EINTR also counts as ended.
bool ChildProcess::reap(bool block) {
  if (exit_code_) return true;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) {
    exit_code_ = exit_code_of(status);
    return true;
  }
  return r < 0;  // not our child any more
}

bool ChildProcess::running() { return !reap(false); }

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!reap(false)) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return exit_code_.value_or(-1);
}

// A pid_ of 0 or below means there is no child. SIGTERM goes to the group and the child; if the
// child still runs after grace, SIGKILL follows and a blocking reap waits for it.
int ChildProcess::stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return -1;
  if (!reap(false)) {
    kill(-pid_, SIGTERM);
    kill(pid_, SIGTERM);
    if (!wait(grace)) {
      kill(-pid_, SIGKILL);
      kill(pid_, SIGKILL);
      reap(true);
    }
  }
  return exit_code_.value_or(-1);
}

}  // namespace qv::test
