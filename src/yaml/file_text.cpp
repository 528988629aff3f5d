/*
 * Gives read access to a file's whole text, kept either as a read-only memory mapping or as a
 * string read from the file. A mapped text stays valid until the destructor unmaps it.
 */
#include "yaml/file_text.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qv {

FileText::~FileText() {
  if (mapped_) ::munmap(const_cast<char*>(mapped_), size_);
}

bool FileText::open(const std::string& path, std::string& problem) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    problem = "Cannot read file " + path;
    return false;
  }
  struct stat st {};
  // Only a regular, non-empty file is mapped; an empty file takes the read path and yields an
  // empty text.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (p != MAP_FAILED) {
      ::close(fd);
      mapped_ = static_cast<const char*>(p);
      size_ = static_cast<std::size_t>(st.st_size);
      return true;
    }
  }
  // Not mappable: read to the end, whatever the size said.
  char buffer[1 << 16];
  ssize_t got;
  // A read interrupted by a signal is retried; the loop stops at end of file or on a real error.
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
    if (got > 0) read_.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  if (got < 0) {
    problem = "Cannot read file " + path;
    return false;
  }
  return true;
}

}  // namespace qv
