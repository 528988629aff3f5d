// How large a request body may be, by route: the multipart upload routes take
// archives and certificates, every other route takes a small JSON body.
// Thread-safe (pure functions).
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// True for the routes that take multipart uploads: /api/upload,
// /api/agent/certificate/upload and everything under /api/import/.
bool is_upload_path(const std::string& path);

// limits::kUploadBodyMaxBytes for upload routes, else limits::kJsonBodyMaxBytes.
std::size_t body_limit_for(const std::string& path);

// The value of a Content-Length header as a number; nullopt when it is not a
// plain decimal number.
std::optional<std::size_t> parse_content_length(std::string_view value);

}  // namespace qv
