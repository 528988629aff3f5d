// Builds a ZIP archive in memory from (name, content) pairs in the given
// order, for upload tests.
#pragma once
#include <zip.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qv::test {

inline std::string build_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  zip_error_t err;
  zip_error_init(&err);
  // An empty, growable buffer source that the archive is written into.
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (!src) throw std::runtime_error("zip source");
  zip_t* z = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  if (!z) throw std::runtime_error("zip open");
  // The extra reference keeps src alive after zip_close, which would otherwise free it, so the
  // written bytes can be read back.
  zip_source_keep(src);
  for (const auto& [name, content] : entries) {
    // With freep 0 the content is not copied, so the entries must outlive zip_close.
    zip_source_t* data = zip_source_buffer(z, content.data(), content.size(), 0);
    if (zip_file_add(z, name.c_str(), data, ZIP_FL_ENC_UTF_8) < 0) {
      zip_source_free(data);
      throw std::runtime_error("zip add " + name);
    }
  }
  if (zip_close(z) != 0) throw std::runtime_error("zip close");
  // Reads the archive back: seeks to the end for its size, then reads from the start into out.
  zip_source_open(src);
  zip_source_seek(src, 0, SEEK_END);
  zip_int64_t size = zip_source_tell(src);
  zip_source_seek(src, 0, SEEK_SET);
  std::string out(static_cast<size_t>(size), '\0');
  zip_source_read(src, out.data(), static_cast<zip_uint64_t>(size));
  zip_source_close(src);
  zip_source_free(src);
  return out;
}

}  // namespace qv::test
