/*
 * Wires the protocol's HTTP routes into an httplib server. The constructor binds a protocol
 * handler to the shared tool server and creates a shared session store. mount registers each route
 * through one helper that also records it in routes_. The destructor closes the store's streams.
 */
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
  using Handler = httplib::Server::Handler;
  // Any method other than GET, POST, PUT or PATCH is registered as DELETE.
  auto add = [&](const char* method, const std::string& path, Handler handler) {
    const std::string m = method;
    if (m == "GET") server.Get(path, std::move(handler));
    else if (m == "POST") server.Post(path, std::move(handler));
    else if (m == "PUT") server.Put(path, std::move(handler));
    else if (m == "PATCH") server.Patch(path, std::move(handler));
    else server.Delete(path, std::move(handler));
    routes_.emplace_back(m, path);
  };
  add("POST", "/mcp", [this](const Request& req, Response& res) { post_message(req, res); });
  add("GET", "/mcp", [this](const Request& req, Response& res) { open_stream(req, res); });
  add("DELETE", "/mcp", [this](const Request& req, Response& res) { delete_session(req, res); });
  // PUT and PATCH on /mcp get status 405 and a JSON-RPC error with a null id, and Allow lists the
  // three methods served.
  auto refuse = [](const Request&, Response& res) {
    res.status = 405;
    res.set_header("Allow", "GET, POST, DELETE");
    res.set_content(message_text(error_message(nullptr, -32000, "Method not allowed")), "application/json");
  };
  add("PUT", "/mcp", refuse);
  add("PATCH", "/mcp", refuse);
  add("GET", "/mcp/sse", [this](const Request& req, Response& res) { open_legacy_stream(req, res); });
  // Both spellings are registered, so a POST with or without the trailing slash reaches the same
  // handler.
  for (const char* path : {"/mcp/messages/", "/mcp/messages"})
    add("POST", path, [this](const Request& req, Response& res) { post_legacy_message(req, res); });
}

}  // namespace qv::mcp
