/*
 * Unpacks an in-memory ZIP archive with libzip under ZipReadLimits. read_zip_members opens the
 * archive over the caller's bytes and refuses it when it holds too many entries. For each file
 * entry it checks the sizes the archive declares before inflating, then the bytes actually
 * produced while inflating, carrying the running total from entry to entry. Any failure throws
 * ZipReadError, and nothing read so far is returned.
 */
#include "package/zip_reader.h"

#include <zip.h>

#include <memory>

namespace qv::package {
namespace {

struct ZipReaderCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipReaderFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using OpenArchive = std::unique_ptr<zip_t, ZipReaderCloser>;

OpenArchive open_zip_for_reading(const std::string& bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // With freep 0 the source borrows `bytes`, which must outlive the archive; read_zip_members
  // keeps its argument alive for the whole read.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!src) {
    std::string message = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw ZipReadError(message);
  }
  // On failure the source was not taken over and is freed here; on success the archive owns it,
  // and zip_discard frees both.
  zip_t* archive = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (!archive) {
    std::string message = zip_error_strerror(&error);
    zip_source_free(src);
    zip_error_fini(&error);
    throw ZipReadError(message);
  }
  zip_error_fini(&error);
  return OpenArchive(archive);
}

void check_declared(const std::string& name, const zip_stat_t& st, const ZipReadLimits& limits) {
  if ((st.valid & ZIP_STAT_SIZE) && st.size > limits.max_entry_bytes)
    throw ZipReadError(name + ": entry larger than " + std::to_string(limits.max_entry_bytes) + " bytes");
  // The ratio check applies only above ratio_floor_bytes, and the divisor is at least 1, so a
  // compressed size of 0 cannot divide by zero. With a max_ratio of 100, for instance, 10,000,000
  // bytes declared against 50,000 compressed gives 200 and is refused.
  if ((st.valid & ZIP_STAT_SIZE) && (st.valid & ZIP_STAT_COMP_SIZE) && st.size > limits.ratio_floor_bytes &&
      st.size / std::max<zip_uint64_t>(1, st.comp_size) > limits.max_ratio)
    throw ZipReadError(name + ": compression ratio above " + std::to_string(limits.max_ratio));
}

// Inflates one entry, counting the bytes actually produced (declared sizes
// can lie).
std::string read_entry(zip_t* archive, zip_uint64_t index, const std::string& name, std::uint64_t compressed,
                       std::uint64_t total_before, const ZipReadLimits& limits) {
  std::unique_ptr<zip_file_t, ZipReaderFileCloser> in(zip_fopen_index(archive, index, 0));
  if (!in) throw ZipReadError(name + ": " + zip_strerror(archive));
  std::string out;
  char buffer[64 * 1024];
  for (;;) {
    zip_int64_t n = zip_fread(in.get(), buffer, sizeof buffer);
    if (n < 0) throw ZipReadError(name + ": " + zip_file_strerror(in.get()));
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
    // Limits are checked after each chunk of at most 64 KiB, so inflation stops within one chunk
    // of a limit instead of after the whole entry.
    if (out.size() > limits.max_entry_bytes)
      throw ZipReadError(name + ": entry larger than " + std::to_string(limits.max_entry_bytes) + " bytes");
    // total_before holds the bytes of the earlier entries, so this limit counts the whole archive
    // inflated so far.
    if (total_before + out.size() > limits.max_total_bytes)
      throw ZipReadError("archive larger than " + std::to_string(limits.max_total_bytes) + " bytes when extracted");
    // `compressed` is 0 when the archive does not declare it, which makes the divisor 1.
    if (out.size() > limits.ratio_floor_bytes && out.size() / std::max<std::uint64_t>(1, compressed) > limits.max_ratio)
      throw ZipReadError(name + ": compression ratio above " + std::to_string(limits.max_ratio));
  }
  return out;
}

}  // namespace

std::vector<ArchiveMember> read_zip_members(const std::string& zip_bytes, const ZipReadLimits& limits) {
  OpenArchive archive = open_zip_for_reading(zip_bytes);
  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count < 0) throw ZipReadError(zip_strerror(archive.get()));
  if (static_cast<std::uint64_t>(count) > limits.max_entries)
    throw ZipReadError("archive holds more than " + std::to_string(limits.max_entries) + " entries");
  std::vector<ArchiveMember> members;
  std::uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    const char* raw = zip_get_name(archive.get(), index, ZIP_FL_ENC_GUESS);
    if (!raw) throw ZipReadError(zip_strerror(archive.get()));
    std::string name = raw;
    // Folder entries are skipped before any stat or read and do not appear in the result.
    if (!name.empty() && name.back() == '/') continue;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive.get(), index, 0, &st) != 0) throw ZipReadError(name + ": " + zip_strerror(archive.get()));
    check_declared(name, st, limits);
    std::uint64_t compressed = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    std::string bytes = read_entry(archive.get(), index, name, compressed, total, limits);
    total += bytes.size();
    members.push_back({std::move(name), std::move(bytes)});
  }
  return members;
}

}  // namespace qv::package
