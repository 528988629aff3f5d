// Mounting the tool server in the web application: the Streamable HTTP and
// legacy SSE transports under /mcp, with tool calls on the operator's login
// (the session provider), else the token file, else VANTOR_TOKEN. A failure
// is logged and leaves the web application without the endpoint.
#pragma once
#include <memory>
#include <string>

#include "mcp/http_transports.h"
#include "mcp/hub_access.h"

namespace httplib {
class Server;
}

namespace qv::mcp {

// The mounted transports (keep them as long as the server), or null when
// mounting failed.
std::unique_ptr<McpHttpTransports> mount_tool_server(httplib::Server& server, const std::string& token_file,
                                                     SessionProvider logged_in_session);

}  // namespace qv::mcp
