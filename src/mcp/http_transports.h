// The tool server inside the web application: the Streamable HTTP transport
// at /mcp (POST for messages, GET for the server's event stream, DELETE to end
// a session; sessions named by the Mcp-Session-Id header, 404 for an unknown
// one) and the legacy SSE transport (GET /mcp/sse opens the stream and names
// the message endpoint /mcp/messages/?session_id=...; POSTed messages are
// answered on the stream). Host and Origin checks and the launch's access
// token are the web application's, applied before routing to every /mcp
// path. Thread-safe.
#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mcp/protocol.h"
#include "mcp/session_store.h"
#include "mcp/tool_server.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace qv::mcp {

class McpHttpTransports {
 public:
  explicit McpHttpTransports(std::shared_ptr<const ToolServer> tools);
  ~McpHttpTransports();
  McpHttpTransports(const McpHttpTransports&) = delete;
  McpHttpTransports& operator=(const McpHttpTransports&) = delete;

  // Registers the routes; this object must outlive the server.
  void mount(httplib::Server& server);
  // The routes mount() registered: method and path.
  const std::vector<std::pair<std::string, std::string>>& routes() const { return routes_; }
  // Ends every open stream and refuses new ones (before the server stops).
  void close_streams();

  SessionStore& sessions() { return *sessions_; }

 private:
  void post_message(const httplib::Request& req, httplib::Response& res);
  void open_stream(const httplib::Request& req, httplib::Response& res);
  void delete_session(const httplib::Request& req, httplib::Response& res);
  void open_legacy_stream(const httplib::Request& req, httplib::Response& res);
  void post_legacy_message(const httplib::Request& req, httplib::Response& res);

  std::shared_ptr<const ToolServer> tools_;
  ProtocolHandler protocol_;
  std::shared_ptr<SessionStore> sessions_;
  std::vector<std::pair<std::string, std::string>> routes_;
};

}  // namespace qv::mcp
