/*
 * Creates or replaces owner-only files with POSIX calls. ensure_owner_only_file opens in append
 * mode, so existing content is kept. write_owner_only_file writes a uniquely named temporary file
 * beside the target and renames it into place. Both report failures as Error with the path and the
 * errno text.
 */
#include "core/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/errors.h"
#include "core/text.h"

namespace qv {
namespace {

Error file_error(const std::string& what, const std::string& path) {
  // This reads errno when it is called, so the message must be built before any call that could
  // change errno, such as the unlink after a failed write.
  return Error("Cannot " + what + " " + path + ": " + std::strerror(errno));
}

bool write_all(int fd, std::string_view content) {
  const char* p = content.data();
  size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      // A write interrupted by a signal is retried, and a short write advances the pointer and
      // loops.
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

void ensure_owner_only_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) throw file_error("create", path);
  struct stat st{};
  // A file created earlier with other permissions is set to 0600 (when it is ours).
  if (::fstat(fd, &st) == 0 && (st.st_mode & 0777) != 0600 && st.st_uid == ::geteuid()) ::fchmod(fd, 0600);
  ::close(fd);
}

void write_owner_only_file(const std::string& path, std::string_view content) {
  const std::string tmp = path + ".tmp." + uuid4_hex().substr(0, 8);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw file_error("write", path);
  ::fchmod(fd, 0600);  // exactly 0600, whatever the umask took away
  bool ok = write_all(fd, content);
  if (::close(fd) != 0) ok = false;
  if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
    Error failure = file_error("write", path);
    ::unlink(tmp.c_str());
    throw failure;
  }
}

}  // namespace qv
