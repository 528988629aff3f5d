/*
 * Runs a WebServer inside the test process: the constructor binds it before the listening thread
 * starts, and the destructor stops it and joins that thread.
 */
#include "support/serving_console.h"

namespace qv::test {

ServingConsole::ServingConsole(int port, const std::string& static_dir) {
  ServerOptions options;
  options.port = port;
  options.static_dir = static_dir;
  options.log_level = "warning";
  server_ = std::make_unique<WebServer>(options);
  server_->bind();
  serving_ = std::thread([this] { server_->listen(); });
}

ServingConsole::~ServingConsole() {
  server_->stop();
  serving_.join();
}

}  // namespace qv::test
