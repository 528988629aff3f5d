/*
 * Starts a program with posix_spawn, giving it exactly the argument and environment lists passed
 * in, and blocks until it ends. The wait status is converted to a shell-style exit code.
 */
#include "bootstrap/child_process.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include "core/errors.h"

namespace qv {
namespace {

// The pointers borrow from `texts`, which must outlive the spawn. A null entry ends the array, as
// exec-style calls require.
std::vector<char*> c_strings(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (const auto& t : texts) out.push_back(const_cast<char*>(t.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

int run_child_process(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
  if (argv.empty()) throw Error("No program to run");
  auto args = c_strings(argv);
  auto env = c_strings(environment);
  pid_t pid = 0;
  // posix_spawn returns an error number instead of setting errno. argv[0] is used as a path, with
  // no PATH search.
  if (int rc = posix_spawn(&pid, argv[0].c_str(), nullptr, nullptr, args.data(), env.data()); rc != 0)
    throw Error("Cannot start " + argv[0] + ": " + std::strerror(rc));
  int status = 0;
  // The wait is retried when a signal interrupts it.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw Error(std::string("Cannot wait for ") + argv[0] + ": " + std::strerror(errno));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // E.g. a child ended by SIGTERM (15) gives 143.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

}  // namespace qv
