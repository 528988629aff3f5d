// How an export reaches the browser as a download: the Content-Disposition
// value naming the file. Thread-safe (stateless).
#pragma once
#include <string>

namespace qv::package {

// "attachment; filename=\"...\"; filename*=UTF-8''..." : the plain form with
// every character outside printable ASCII (and quotes, backslashes) as "_",
// and the exact name percent-encoded as UTF-8 for browsers that read it.
std::string download_disposition(const std::string& file_name);

}  // namespace qv::package
