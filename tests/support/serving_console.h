// The console's web server inside the test process: bound to a loopback port,
// serving a static folder, with its log at warning level, listening on a
// thread of its own until destroyed. Not thread-safe.
#pragma once
#include <memory>
#include <string>
#include <thread>

#include "app/web_app.h"

namespace qv::test {

class ServingConsole {
 public:
  // Bound before return: connections made from now on are answered.
  ServingConsole(int port, const std::string& static_dir);
  ~ServingConsole();
  ServingConsole(const ServingConsole&) = delete;
  ServingConsole& operator=(const ServingConsole&) = delete;

  WebServer& server() { return *server_; }

 private:
  std::unique_ptr<WebServer> server_;
  std::thread serving_;
};

}  // namespace qv::test
