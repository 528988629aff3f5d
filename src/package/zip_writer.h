// A ZIP archive built in memory (deflate, "/" between folders): entries are
// added in order and the archive's bytes are taken once at the end. Nothing
// is written to disk. One writer per archive; not thread-safe.
#pragma once
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"

namespace qv::package {

// An archive that cannot be built (libzip's message).
struct ZipBuildError : Error {
  using Error::Error;
};

// Where export entries go: an archive being written, or a list kept for
// another archive.
class ArchiveSink {
 public:
  virtual ~ArchiveSink() = default;
  // Adds one file entry; a name used twice is refused.
  virtual void add(const std::string& name, std::string bytes) = 0;
  virtual bool has(const std::string& name) const = 0;
};

// A list of (name, bytes) entries.
using ZipEntries = std::vector<std::pair<std::string, std::string>>;

class EntryList : public ArchiveSink {
 public:
  void add(const std::string& name, std::string bytes) override;
  bool has(const std::string& name) const override;
  const ZipEntries& entries() const { return entries_; }

 private:
  ZipEntries entries_;
};

class ZipWriter : public ArchiveSink {
 public:
  ZipWriter();
  ~ZipWriter() override;
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  void add(const std::string& name, std::string bytes) override;
  bool has(const std::string& name) const override;
  size_t size() const { return names_.size(); }
  // Closes the archive and returns its bytes; the writer is then spent.
  std::string finish();

 private:
  struct Impl;
  Impl* impl_;
  std::list<std::string> buffers_;  // entry data lives until the archive is closed
  std::vector<std::string> names_;
};

// An archive of the entries, in order.
std::string zip_bytes(const ZipEntries& entries);

}  // namespace qv::package
