// Files that may hold secrets (log files, token stores): created readable and
// writable by their owner only (mode 0600), whatever the process umask.
// Thread-safe.
#pragma once
#include <string>
#include <string_view>

namespace qv {

// Creates the file with mode 0600 when it is missing, and narrows an existing
// file of ours to 0600; its content is kept. Throws qv::Error naming the path.
void ensure_owner_only_file(const std::string& path);

// Replaces the file's content: a fresh 0600 file is written beside it and
// renamed over it, so the content never exists with wider permissions.
// Throws qv::Error naming the path.
void write_owner_only_file(const std::string& path, std::string_view content);

}  // namespace qv
