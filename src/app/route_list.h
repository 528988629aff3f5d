// The web application's HTTP server, keeping the list of routes registered on
// it (method and pattern), so that the routes served and the routes checked
// by tests are one list. Registration happens before serving; the list is
// read-only afterwards (thread-safe then).
#pragma once
#include <httplib.h>

#include <string>
#include <utility>
#include <vector>

#include "app/route_entry.h"

namespace qv {

class RoutedServer : public httplib::Server {
 public:
  template <typename H>
  RoutedServer& Get(const std::string& pattern, H&& handler) {
    return add("GET", pattern, [&] { httplib::Server::Get(pattern, std::forward<H>(handler)); });
  }
  template <typename H>
  RoutedServer& Post(const std::string& pattern, H&& handler) {
    return add("POST", pattern, [&] { httplib::Server::Post(pattern, std::forward<H>(handler)); });
  }
  template <typename H>
  RoutedServer& Put(const std::string& pattern, H&& handler) {
    return add("PUT", pattern, [&] { httplib::Server::Put(pattern, std::forward<H>(handler)); });
  }
  template <typename H>
  RoutedServer& Patch(const std::string& pattern, H&& handler) {
    return add("PATCH", pattern, [&] { httplib::Server::Patch(pattern, std::forward<H>(handler)); });
  }
  template <typename H>
  RoutedServer& Delete(const std::string& pattern, H&& handler) {
    return add("DELETE", pattern, [&] { httplib::Server::Delete(pattern, std::forward<H>(handler)); });
  }

  // Routes registered through this class, in order.
  const std::vector<RouteEntry>& routes() const { return routes_; }
  // Routes registered on it by another part (the tool server's transports).
  void note_routes(const std::vector<RouteEntry>& more) { routes_.insert(routes_.end(), more.begin(), more.end()); }

 private:
  template <typename Register>
  RoutedServer& add(const char* method, const std::string& pattern, Register&& register_route) {
    register_route();
    routes_.push_back({method, pattern});
    return *this;
  }

  std::vector<RouteEntry> routes_;
};

}  // namespace qv
