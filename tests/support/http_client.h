// A minimal blocking HTTP/1.1 client for tests (plain TCP, one connection per
// request), so every test program can talk to the sandbox hub or the web
// application without linking an HTTP library.
#pragma once
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"

namespace qv::test {

struct HttpResponse {
  int status = 0;  // 0 when the connection failed or closed without an answer
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  std::string error;  // transport failure text
  qv::Json json() const;  // body parsed as JSON (throws when it is not)
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// `url` is "http://host:port/path?query" (the path is sent as written).
// A Content-Length header is added when a body is given or the method is
// POST, PUT or PATCH.
HttpResponse http_request(const std::string& method, const std::string& url,
                          const std::string& body = "", const HeaderList& headers = {});

// JSON convenience: sends `body` as JSON (when not null) with the JSON type.
HttpResponse http_json(const std::string& method, const std::string& url,
                       const qv::Json& body = nullptr, const HeaderList& headers = {});

}  // namespace qv::test
