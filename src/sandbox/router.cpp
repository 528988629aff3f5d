/*
 * Matches request paths against a flat route table, segment by segment, and fills the request's
 * params from "{name}" captures. The first route whose path and method both match wins. Scheduler
 * routes are tried a second time with the first segment skipped when that segment is "horlo".
 */
#include "sandbox/router.h"

#include "core/text.h"

namespace qv::sandbox {
namespace {

std::vector<std::string> split_pattern(const std::string& pattern) {
  std::vector<std::string> out;
  for (auto& s : split(pattern, '/'))
    if (!s.empty()) out.push_back(s);
  return out;
}

bool is_capture(const std::string& p) { return p.size() > 2 && p.front() == '{' && p.back() == '}'; }

bool matches(const std::vector<std::string>& pattern, const std::vector<std::string>& segments,
             size_t offset, std::map<std::string, std::string>& params) {
  // Segment counts must agree exactly; offset 1 skips a leading "horlo".
  if (segments.size() - offset != pattern.size()) return false;
  std::map<std::string, std::string> found;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const auto& p = pattern[i];
    const auto& s = segments[offset + i];
    if (is_capture(p)) {
      found[p.substr(1, p.size() - 2)] = s;
    } else if (p != s) {
      return false;
    }
  }
  // params is assigned only on a full match, so a failed attempt leaves the caller's map
  // untouched.
  params = std::move(found);
  return true;
}

}  // namespace

void Router::add(const std::string& method, const std::string& pattern, RouteHandler handler,
                 Access access) {
  routes_.push_back({method, split_pattern(pattern), std::move(handler), access, false});
}

void Router::add_scheduler(const std::string& method, const std::string& pattern,
                           RouteHandler handler) {
  routes_.push_back({method, split_pattern(pattern), std::move(handler), Access::Token, true});
}

Router::Outcome Router::match(HubRequest& req, const Route** route) const {
  bool path_known = false;
  bool horlo = !req.segments.empty() && req.segments[0] == "horlo";
  for (const auto& r : routes_) {
    std::map<std::string, std::string> params;
    bool hit = matches(r.pattern, req.segments, 0, params);
    // Example: "/horlo/api/jobs" fails against "api/jobs" at offset 0, then matches at offset 1.
    if (!hit && r.scheduler && horlo) hit = matches(r.pattern, req.segments, 1, params);
    if (!hit) continue;
    path_known = true;
    // A path hit with another method is remembered, so the scan goes on for a route with the right
    // method and otherwise reports WrongMethod instead of NotFound.
    if (r.method != req.method) continue;
    req.params = std::move(params);
    *route = &r;
    return Outcome::Found;
  }
  return path_known ? Outcome::WrongMethod : Outcome::NotFound;
}

}  // namespace qv::sandbox
