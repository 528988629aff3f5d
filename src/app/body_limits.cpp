/*
 * Picks a route's body size limit, with upload routes getting the wider one, and reads a
 * Content-Length header as one plain decimal number.
 */
#include "app/body_limits.h"

#include <charconv>

#include "core/limits.h"
#include "core/text.h"

namespace qv {

bool is_upload_path(const std::string& path) {
  return path == "/api/upload" || path == "/api/agent/certificate/upload" || path.rfind("/api/import/", 0) == 0;
}

std::size_t body_limit_for(const std::string& path) {
  return is_upload_path(path) ? limits::kUploadBodyMaxBytes : limits::kJsonBodyMaxBytes;
}

std::optional<std::size_t> parse_content_length(std::string_view value) {
  std::string text = trim(value);
  if (text.empty()) return std::nullopt;
  std::size_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // This rejects "12abc", where parsing stops early, and numbers too large for size_t.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

}  // namespace qv
