// Running another program of the installation as a child process with an
// environment of its own, and waiting for it. The child inherits the working
// folder and the standard streams. Thread-safe (stateless).
#pragma once
#include <string>
#include <vector>

namespace qv {

// Runs argv[0] (a path) with `argv` and exactly `environment` ("NAME=value"
// entries) and waits for it. Returns its exit status, or 128 + the signal
// number when a signal ended it. Throws qv::Error when it cannot be started.
int run_child_process(const std::vector<std::string>& argv, const std::vector<std::string>& environment);

}  // namespace qv
