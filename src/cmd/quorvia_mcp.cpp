// quorvia-mcp: the assistant tool server over standard input and output, as
// the assistant clients start it. Standard output carries protocol messages
// only: everything else the program would print goes to standard error.
#include <CLI/CLI.hpp>

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/session_state.h"
#include "core/command_line.h"
#include "hub/vantor_client.h"
#include "log/log.h"
#include "mcp/hub_access.h"
#include "mcp/protocol.h"
#include "mcp/stdio_transport.h"
#include "mcp/tool_server.h"

namespace {

const char* kUsage = "usage: quorvia-mcp [-h] [--transport {stdio}] [--token-file FILE]";

// Keeps the real standard output for protocol messages and points file
// descriptor 1 at standard error, so no stray print can break the protocol.
std::FILE* take_protocol_output() {
  int fd = ::dup(STDOUT_FILENO);
  if (fd < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return nullptr;
  return ::fdopen(fd, "w");
}

}  // namespace

int main(int argc, char** argv) {
  std::string transport = "stdio";
  std::string token_file = qv::token_file_path();
  CLI::App app{"Assistant tool server (Model Context Protocol) of Quorvia Automator", "quorvia-mcp"};
  app.add_option("--transport", transport, "Transport to serve (stdio)")->check(qv::one_of({"stdio"}));
  app.add_option("--token-file", token_file, "Token file written by a login in the Automator");
  if (auto status = qv::read_command_line(app, argc, argv, kUsage, "quorvia-mcp", [&] {
        std::cout << app.help();
      }))
    return *status;

  std::FILE* protocol_out = take_protocol_output();
  if (!protocol_out) {
    std::fputs("quorvia-mcp: cannot set up standard output\n", stderr);
    return 1;
  }
  qv::get_logger();
  auto access = std::make_shared<qv::mcp::HubAccess>(qv::mcp::HubAccessSettings::from_environment(token_file),
                                                     [] { return qv::vantor_client(); });
  qv::mcp::ToolServer tools(access);
  qv::mcp::ProtocolHandler protocol(tools);
  qv::log_info("Quorvia MCP server started (stdio transport)");
  int code = qv::mcp::run_stdio(protocol, stdin, protocol_out);
  std::fflush(protocol_out);
  std::fflush(stderr);
  std::_Exit(code);
}
