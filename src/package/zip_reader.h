// Reading an uploaded archive into memory: every entry's name and bytes, in
// archive order. Archives come from outside and are treated as hostile: the
// entry count, each entry's size, the total and the compression ratio are
// bounded by core/limits.h, both by the sizes the archive declares and by the
// bytes actually inflated. Nothing is written to disk. Thread-safe
// (stateless).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/limits.h"

namespace qv::package {

// An unreadable archive, or one past a limit (libzip's or our own message).
struct ZipReadError : Error {
  using Error::Error;
};

struct ArchiveMember {
  std::string name;   // the name as stored (folders separated by "/")
  std::string bytes;
};

struct ZipReadLimits {
  std::size_t max_entries = limits::kZipMaxEntries;
  std::uint64_t max_entry_bytes = limits::kZipMaxEntryBytes;
  std::uint64_t max_total_bytes = limits::kZipMaxTotalBytes;
  std::uint64_t max_ratio = limits::kZipMaxRatio;
  std::uint64_t ratio_floor_bytes = limits::kZipRatioFloorBytes;
};

// The file entries (folder entries, names ending in "/", are left out).
// Throws ZipReadError.
std::vector<ArchiveMember> read_zip_members(const std::string& zip_bytes, const ZipReadLimits& limits = {});

}  // namespace qv::package
