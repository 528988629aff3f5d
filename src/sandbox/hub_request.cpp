/*
 * Fills and queries HubRequest and builds HubResponse values. parse_target splits the received
 * target into the raw path, decoded segments and decoded query pairs, which the query helpers then
 * read in order. Every error answer goes through json, so each one carries the same three members.
 */
#include "sandbox/hub_request.h"

#include <cctype>

#include "core/text.h"

namespace qv::sandbox {

std::string text_of(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.is_null() ? std::string() : value.dump();
}

std::string decode_segment(const std::string& s) { return url_decode(s); }
std::string decode_query_component(const std::string& s) { return url_decode_query(s); }

void parse_target(HubRequest& req) {
  size_t q = req.target.find('?');
  req.raw_path = req.target.substr(0, q);
  req.segments.clear();
  // Splitting before decoding keeps "%2F" inside one segment; empty parts are dropped, so "/a//b/"
  // gives ["a", "b"].
  for (auto& part : split(req.raw_path, '/'))
    if (!part.empty()) req.segments.push_back(decode_segment(part));
  req.query.clear();
  if (q == std::string::npos) return;
  // Empty pairs from "&&" are skipped, a key without "=" gets the value "", and repeated keys stay
  // in their order.
  for (auto& pair : split(req.target.substr(q + 1), '&')) {
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string key = decode_query_component(pair.substr(0, eq));
    std::string value = eq == std::string::npos ? "" : decode_query_component(pair.substr(eq + 1));
    req.query.emplace_back(std::move(key), std::move(value));
  }
}

// The first occurrence of the name wins.
std::optional<std::string> HubRequest::query_value(const std::string& name) const {
  for (const auto& [k, v] : query)
    if (k == name) return v;
  return std::nullopt;
}

std::vector<std::string> HubRequest::query_values(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : query)
    if (k == name) out.push_back(v);
  return out;
}

bool HubRequest::query_flag(const std::string& name) const {
  auto v = query_value(name);
  // Only "true" counts, after trimming and in any case; "1" or "yes" give false.
  return v && to_lower(trim(*v)) == "true";
}

long HubRequest::query_int(const std::string& name, long fallback) const {
  auto v = query_value(name);
  if (!v) return fallback;
  try {
    size_t used = 0;
    long n = std::stol(*v, &used);
    // Trailing characters ("12abc") and negative values give the fallback; a value outside the
    // range of long throws and also gives the fallback.
    if (used != v->size() || n < 0) return fallback;
    return n;
  } catch (...) {
    return fallback;
  }
}

std::string HubRequest::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

HubResponse HubResponse::json(const Json& value, int status) { return json_text(to_json_text(value), status); }

HubResponse HubResponse::text(std::string text, int status) {
  HubResponse r;
  r.status = status;
  r.content_type = "text/plain; charset=utf-8";
  r.body = std::move(text);
  return r;
}

HubResponse HubResponse::json_text(std::string text, int status) {
  HubResponse r;
  r.status = status;
  r.body = std::move(text);
  return r;
}

HubResponse HubResponse::no_content() {
  HubResponse r;
  r.status = 204;
  // A 204 answer carries no body, so its content type is cleared too.
  r.content_type.clear();
  return r;
}

HubResponse HubResponse::error(int status, const std::string& message) {
  return json({{"exceptionMessage", message}, {"message", message}, {"status", status}}, status);
}

}  // namespace qv::sandbox
