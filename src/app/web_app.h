// The web application: the HTTP server on loopback that serves the
// single-page interface from the static folder and the JSON API under /api.
// Creating it checks the static folder and fingerprints the assets. Every
// /api and /mcp request but the health check must carry the launch's access
// token (app/access_secret.h); the page "/" trades it for a cookie.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "app/route_entry.h"

namespace qv {

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 8080;
  std::string log_level = "info";  // the server's own access log
  bool reload = false;             // accepted; a threaded server does not reload
  std::string static_dir;          // empty: <installation root>/static
  // The launch's access token that /api and /mcp requests must carry (see
  // app/access_secret.h); empty: the server makes a random one.
  std::string access_secret;
};

class WebServer {
 public:
  // create_app: throws qv::Error("Static assets not found at <path>") without
  // the static folder, or when a fingerprinted copy cannot be written.
  explicit WebServer(ServerOptions options);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Binds host:port; throws qv::Error when the port cannot be bound.
  void bind();
  // Serves until stop() (binds first when not bound yet).
  void listen();
  void stop();
  bool is_running() const;
  int port() const;
  // The access token requests must carry (the one given, or the one made).
  const std::string& access_secret() const;
  // Every route registered, the tool server's included, in order.
  std::vector<RouteEntry> routes() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv
