/*
 * ZipWriter builds a libzip archive over a growable in-memory buffer source. add keeps each
 * entry's bytes in buffers_ because libzip reads them only when finish closes the archive, and
 * finish then reads the whole buffer back as the archive's bytes. EntryList collects (name, bytes)
 * pairs under the same duplicate rule, and zip_bytes turns such a list into an archive.
 */
#include "package/zip_writer.h"

#include <zip.h>

#include <algorithm>

namespace qv::package {

struct ZipWriter::Impl {
  zip_source_t* source = nullptr;
  zip_t* archive = nullptr;
};

namespace {

std::string error_text(zip_error_t* error) {
  std::string text = zip_error_strerror(error);
  zip_error_fini(error);
  return text;
}

}  // namespace

ZipWriter::ZipWriter() : impl_(new Impl) {
  zip_error_t error;
  zip_error_init(&error);
  // A null, zero-length buffer source starts empty and grows as libzip writes into it.
  impl_->source = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!impl_->source) {
    // A throwing constructor never runs the destructor, so impl_ is freed here by hand.
    delete impl_;
    throw ZipBuildError("Cannot create the archive buffer: " + error_text(&error));
  }
  impl_->archive = zip_open_from_source(impl_->source, ZIP_TRUNCATE, &error);
  if (!impl_->archive) {
    zip_source_free(impl_->source);
    delete impl_;
    throw ZipBuildError("Cannot create the archive: " + error_text(&error));
  }
  zip_error_fini(&error);
  // The source outlives zip_close so that its bytes can be read back.
  zip_source_keep(impl_->source);
}

ZipWriter::~ZipWriter() {
  if (impl_->archive) zip_discard(impl_->archive);
  // This balances zip_source_keep, since the source still holds a reference after the archive is
  // closed or discarded.
  if (impl_->source) zip_source_free(impl_->source);
  delete impl_;
}

bool ZipWriter::has(const std::string& name) const {
  return std::find(names_.begin(), names_.end(), name) != names_.end();
}

void ZipWriter::add(const std::string& name, std::string bytes) {
  if (!impl_->archive) throw ZipBuildError("The archive is already closed");
  if (has(name)) throw ZipBuildError("Duplicate archive entry " + name);
  // buffers_ is a list, so earlier entries' bytes never move; zip_source_buffer with freep 0 reads
  // them in place until zip_close.
  buffers_.push_back(std::move(bytes));
  const std::string& data = buffers_.back();
  zip_source_t* entry = zip_source_buffer(impl_->archive, data.data(), data.size(), 0);
  if (!entry) throw ZipBuildError(std::string("Cannot add ") + name + ": " + zip_strerror(impl_->archive));
  const zip_int64_t index = zip_file_add(impl_->archive, name.c_str(), entry, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    // A source that zip_file_add refused still belongs to the caller and is freed here; once
    // added, the archive owns it.
    zip_source_free(entry);
    throw ZipBuildError(std::string("Cannot add ") + name + ": " + zip_strerror(impl_->archive));
  }
  // Deflate is used at libzip's default level, requested with flags 0.
  zip_set_file_compression(impl_->archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
  names_.push_back(name);
}

std::string ZipWriter::finish() {
  if (!impl_->archive) throw ZipBuildError("The archive is already closed");
  if (zip_close(impl_->archive) != 0) {
    std::string message = zip_strerror(impl_->archive);
    // After a failed close the archive is discarded and nulled, so later calls throw "already
    // closed" and the destructor does not free it again.
    zip_discard(impl_->archive);
    impl_->archive = nullptr;
    throw ZipBuildError("Cannot write the archive: " + message);
  }
  impl_->archive = nullptr;
  buffers_.clear();
  // libzip writes nothing for an archive without entries: an empty archive
  // is its end record alone.
  if (names_.empty()) return std::string("PK\x05\x06", 4) + std::string(18, '\0');
  std::string bytes;
  // The kept source is opened, seeked to its end for the size, then read from the start in one
  // call.
  if (zip_source_open(impl_->source) < 0) throw ZipBuildError("Cannot read the archive back");
  zip_source_seek(impl_->source, 0, SEEK_END);
  const zip_int64_t size = zip_source_tell(impl_->source);
  zip_source_seek(impl_->source, 0, SEEK_SET);
  if (size > 0) {
    bytes.resize(static_cast<size_t>(size));
    const zip_int64_t read = zip_source_read(impl_->source, bytes.data(), static_cast<zip_uint64_t>(size));
    if (read != size) {
      zip_source_close(impl_->source);
      throw ZipBuildError("Cannot read the archive back");
    }
  }
  zip_source_close(impl_->source);
  return bytes;
}

void EntryList::add(const std::string& name, std::string bytes) {
  if (has(name)) throw ZipBuildError("Duplicate archive entry " + name);
  entries_.emplace_back(name, std::move(bytes));
}

bool EntryList::has(const std::string& name) const {
  for (const auto& [n, b] : entries_)
    if (n == name) return true;
  return false;
}

std::string zip_bytes(const ZipEntries& entries) {
  ZipWriter writer;
  for (const auto& [name, bytes] : entries) writer.add(name, bytes);
  return writer.finish();
}

}  // namespace qv::package
