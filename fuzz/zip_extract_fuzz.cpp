// Fuzz target: extracting an uploaded ZIP archive (the archive rules and the
// size limits) with small limits, so that no input can write much. A refused
// archive must leave the folder empty; an accepted one must stay within the
// limits, inside the folder, with its configuration file among what it wrote.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "app/upload_store.h"
#include "core/errors.h"

namespace fs = std::filesystem;

namespace {

fs::path g_dest;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "zip_extract_fuzz: %s\n", what.c_str());
  std::abort();
}

qv::ZipLimits small_limits() {
  qv::ZipLimits l;
  l.max_entries = 64;
  l.max_entry_bytes = 256 * 1024;
  l.max_total_bytes = 1024 * 1024;
  l.max_ratio = 200;
  l.ratio_floor_bytes = 16 * 1024;
  return l;
}

void check_extracted(const qv::ZipLimits& limits, const std::optional<std::string>& config) {
  std::uint64_t total = 0;
  for (const auto& entry : fs::recursive_directory_iterator(g_dest)) {
    if (entry.is_symlink()) fail("a link was created: " + entry.path().string());
    if (!entry.is_regular_file()) continue;
    std::uint64_t size = entry.file_size();
    if (size > limits.max_entry_bytes) fail("a file passes the limit: " + entry.path().string());
    total += size;
  }
  if (total > limits.max_total_bytes) fail("the archive passes the total limit");
  if (config && (fs::path(*config).parent_path() != g_dest || !fs::is_regular_file(*config)))
    fail("configuration not stored flat: " + *config);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/qv-fuzz-zip-XXXXXX";
  if (mkdtemp(pattern) == nullptr) fail("mkdtemp");
  g_dest = pattern;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const qv::ZipLimits limits = small_limits();
  std::string bytes(reinterpret_cast<const char*>(data), size);
  try {
    std::optional<std::string> config = qv::extract_upload_zip(bytes, g_dest.string(), limits);
    check_extracted(limits, config);
  } catch (const qv::Error&) {
    if (!fs::is_empty(g_dest)) fail("a refused archive left files behind");
  }
  for (const auto& entry : fs::directory_iterator(g_dest)) fs::remove_all(entry.path());
  return 0;
}
