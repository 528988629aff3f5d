/*
 * Builds the tool server on a hub access layer and mounts its HTTP transports on the given server.
 * Ownership of the transports passes to the caller, or null comes back when any step throws.
 */
#include "mcp/web_mount.h"

#include "hub/vantor_client.h"
#include "log/log.h"

namespace qv::mcp {

std::unique_ptr<McpHttpTransports> mount_tool_server(httplib::Server& server, const std::string& token_file,
                                                     SessionProvider logged_in_session) {
  try {
    // Settings come from the environment plus the token file, the hub client is made through a
    // factory, and the logged-in session provider is moved in.
    auto access = std::make_shared<HubAccess>(HubAccessSettings::from_environment(token_file),
                                              [] { return vantor_client(); }, std::move(logged_in_session));
    auto transports = std::make_unique<McpHttpTransports>(std::make_shared<ToolServer>(std::move(access)));
    transports->mount(server);
    log_info("Quorvia MCP server mounted at /mcp/sse (SSE transport)");
    log_info("Quorvia MCP server mounted at /mcp (Streamable HTTP transport)");
    return transports;
  } catch (const std::exception& e) {
    log_warning(std::string("Failed to mount MCP server: ") + e.what());
    return nullptr;
  }
}

}  // namespace qv::mcp
