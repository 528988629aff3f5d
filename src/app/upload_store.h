// Storing an uploaded tables-list configuration in a fresh workspace session
// folder: a YAML file as it came, or the YAML files and function sources of a
// ZIP archive. Nothing is ever written outside the session folder, and a
// refused archive leaves nothing behind. Thread-safe (no shared state of its
// own; the function-source folder it sets is process-wide).
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/errors.h"
#include "core/limits.h"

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

// What an archive may hold once extracted (the defaults are those of
// core/limits.h; tests pass smaller ones).
struct ZipLimits {
  std::size_t max_entries = limits::kZipMaxEntries;
  std::uint64_t max_entry_bytes = limits::kZipMaxEntryBytes;
  std::uint64_t max_total_bytes = limits::kZipMaxTotalBytes;
  std::uint64_t max_ratio = limits::kZipMaxRatio;
  std::uint64_t ratio_floor_bytes = limits::kZipRatioFloorBytes;
};

// The archive rules on their own: extracts into `dest_dir` and returns the
// configuration file's path, or nullopt when the archive holds none. The
// limits are checked against the sizes the archive declares before anything
// is written, and against the bytes actually read while extracting (declared
// sizes can lie). Throws qv::Error, naming the entry where it can, for an
// unreadable archive, one past a limit or a failed write; whatever was
// written by then is removed again.
std::optional<std::string> extract_upload_zip(const std::string& zip_bytes, const std::string& dest_dir,
                                              const ZipLimits& limits = {});

// A relative path of plain components: not absolute, no "..", ".", empty
// component, or backslash.
bool is_safe_archive_path(const std::string& name);

}  // namespace qv
