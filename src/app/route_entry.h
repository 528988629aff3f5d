// One route of the web application as it was registered: its method and its
// pattern. Plain data.
#pragma once
#include <string>

namespace qv {

struct RouteEntry {
  std::string method;   // "GET", "POST", ...
  std::string pattern;  // as registered: a path, or a regular expression
};

}  // namespace qv
