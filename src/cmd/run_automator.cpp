// quorvia-automator: the launcher of the local web interface.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/launcher.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int code = qv::launcher_main(args);
  std::fflush(stdout);
  std::fflush(stderr);
  // Worker threads (the server, a run) may still be busy: leave without
  // running static destructors under them.
  std::_Exit(code);
}
