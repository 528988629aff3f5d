// The sandbox's own view of one HTTP exchange, independent of the HTTP
// library: route handlers read a HubRequest and return a HubResponse.
#pragma once
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"

namespace qv::sandbox {

struct HubRequest {
  std::string method;
  std::string target;                  // as received, percent-encoding kept
  std::string raw_path;                // target without the query
  std::vector<std::string> segments;   // raw path split on "/", each decoded
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
  std::map<std::string, std::string> headers;  // lower-case names
  std::map<std::string, std::string> cookies;
  std::string body;
  Json json;                 // the body parsed as JSON, null when empty or not JSON
  bool body_is_json = false;
  std::map<std::string, std::string> params;  // route captures, decoded
  std::string user;          // user name of the token, empty when none

  std::optional<std::string> query_value(const std::string& name) const;
  std::vector<std::string> query_values(const std::string& name) const;
  // True when the query parameter equals "true" in any letter case.
  bool query_flag(const std::string& name) const;
  // Non-negative integer query parameter, `fallback` when absent or unreadable.
  long query_int(const std::string& name, long fallback) const;
  std::string header(const std::string& lower_name) const;
  const std::string& param(const std::string& name) const { return params.at(name); }
};

struct HubResponse {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  bool drop = false;  // close the connection without answering
  std::vector<std::pair<std::string, std::string>> headers;  // extra answer headers (e.g. Retry-After)

  static HubResponse json(const Json& value, int status = 200);
  static HubResponse text(std::string text, int status = 200);
  // A JSON answer whose text is already written (the same bytes json() would make).
  static HubResponse json_text(std::string text, int status = 200);
  static HubResponse no_content();
  // {"exceptionMessage": message, "message": message, "status": status}
  static HubResponse error(int status, const std::string& message);
};

// Thrown by handlers to answer an error; turned into HubResponse::error.
struct HubError : std::runtime_error {
  HubError(int status, const std::string& message) : std::runtime_error(message), status(status) {}
  int status;
};

// An identifier held in JSON as text: strings as they are, numbers in decimal,
// null as "".
std::string text_of(const Json& value);

// Percent-decoding of a path segment ("+" stays "+").
std::string decode_segment(const std::string& s);
// Percent-decoding of a query component ("+" is a space).
std::string decode_query_component(const std::string& s);
// Splits the target and fills raw_path, segments and query.
void parse_target(HubRequest& req);

}  // namespace qv::sandbox
