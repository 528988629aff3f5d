// Storing an uploaded tables-list configuration in a fresh workspace session
// folder: a YAML file as it came, or the YAML files and function sources of a
// ZIP archive. Nothing is ever written outside the session folder.
#pragma once
#include <optional>
#include <string>

#include "core/errors.h"

namespace qv {

// A refused upload; the message is answered with status 400.
struct UploadRefused : Error {
  using Error::Error;
};

struct StoredUpload {
  std::string session_dir;
  std::string config_path;
};

// Validates the name, prunes the workspace, stores the content and returns
// where the configuration file is. Throws UploadRefused.
StoredUpload store_upload(const std::string& filename, const std::string& content);

// The archive rules on their own: extracts into `dest_dir` and returns the
// configuration file's path, or nullopt when the archive holds none. Throws
// qv::Error for an unreadable archive or a failed write.
std::optional<std::string> extract_upload_zip(const std::string& zip_bytes, const std::string& dest_dir);

// A relative path of plain components: not absolute, no "..", ".", empty
// component, or backslash.
bool is_safe_archive_path(const std::string& name);

}  // namespace qv
