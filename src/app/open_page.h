// The page the launcher asks the desktop to open: an owner-only HTML file in
// the workspace that forwards the browser to the address carrying the access
// token. The token thus never sits on a command line (the opener's or the
// browser's), where every local user can read it. Thread-safe (one file per
// call).
#pragma once
#include <string>

namespace qv {

// Writes the forwarding page (mode 0600) and returns its path.
// Throws qv::Error when it cannot be written.
std::string write_open_page(const std::string& folder, const std::string& url_with_token);

// "file://" + the path, percent-encoded where a URL needs it.
std::string file_url(const std::string& path);

}  // namespace qv
