#include "mcp/http_transports.h"

#include <httplib.h>

namespace qv::mcp {

McpHttpTransports::McpHttpTransports(std::shared_ptr<const ToolServer> tools)
    : tools_(std::move(tools)), protocol_(*tools_), sessions_(std::make_shared<SessionStore>()) {}

McpHttpTransports::~McpHttpTransports() { close_streams(); }

void McpHttpTransports::close_streams() { sessions_->close_all(); }

void McpHttpTransports::mount(httplib::Server& server) {
  using httplib::Request;
  using httplib::Response;
  server.Post("/mcp", [this](const Request& req, Response& res) { post_message(req, res); });
  server.Get("/mcp", [this](const Request& req, Response& res) { open_stream(req, res); });
  server.Delete("/mcp", [this](const Request& req, Response& res) { delete_session(req, res); });
  auto refuse = [](const Request&, Response& res) {
    res.status = 405;
    res.set_header("Allow", "GET, POST, DELETE");
    res.set_content(message_text(error_message(nullptr, -32000, "Method not allowed")), "application/json");
  };
  server.Put("/mcp", refuse);
  server.Patch("/mcp", refuse);
  server.Get("/mcp/sse", [this](const Request& req, Response& res) { open_legacy_stream(req, res); });
  for (const char* path : {"/mcp/messages/", "/mcp/messages"})
    server.Post(path, [this](const Request& req, Response& res) { post_legacy_message(req, res); });
}

}  // namespace qv::mcp
