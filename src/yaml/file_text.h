// The whole text of a file, for reading documents: a regular file is mapped
// into memory rather than read, so that a document of tens of megabytes
// costs neither a copy nor the page faults of a fresh buffer. Other files
// (pipes, devices) are read into memory.
// One owner; the text may be read from any thread while the object lives.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

class FileText {
 public:
  FileText() = default;
  FileText(const FileText&) = delete;
  FileText& operator=(const FileText&) = delete;
  ~FileText();

  // Opens the file; on failure returns false with `problem` set to
  // "Cannot read file PATH".
  bool open(const std::string& path, std::string& problem);
  std::string_view text() const { return mapped_ ? std::string_view(mapped_, size_) : std::string_view(read_); }

 private:
  const char* mapped_ = nullptr;
  std::size_t size_ = 0;
  std::string read_;
};

}  // namespace qv
