// Error types shared by every subsystem. Each carries a readable message that
// the web routes and command lines show to the operator as it is.
#pragma once
#include <stdexcept>
#include <string>

namespace qv {

// Any failure of this program with a readable message.
struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A transport failure (status 0) or an HTTP answer with status 400 or more.
// The message reads like "404 Client Error: Not Found for url: http://...".
struct HttpError : Error {
  HttpError(std::string message, int status, std::string reason, std::string url, std::string body)
      : Error(std::move(message)), status(status), reason(std::move(reason)),
        url(std::move(url)), body(std::move(body)) {}
  int status = 0;          // 0 when there was no answer at all
  std::string reason;
  std::string url;
  std::string body;        // the answer's body, possibly empty
  std::string retry_after; // the answer's Retry-After header, empty when none
  bool has_response() const { return status != 0; }
};

// A failed hub call as reported by fetch_vantor:
// "Vantor request GET /path failed: <cause> | Response: <body>".
struct VantorRequestError : Error {
  VantorRequestError(std::string message, int status, std::string body)
      : Error(std::move(message)), status(status), body(std::move(body)) {}
  int status = 0;
  std::string body;
  std::string retry_after;  // the answer's Retry-After header, empty when none
};

// A document that cannot be read (YAML syntax, wrong shape) with its position.
struct ParseError : Error {
  ParseError(std::string message, int line, int column)
      : Error(std::move(message)), line(line), column(column) {}
  int line = 0;    // 1-based, 0 when unknown
  int column = 0;  // 1-based, 0 when unknown
};

}  // namespace qv
