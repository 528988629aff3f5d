/*
 * Turns on address reuse for the server's socket and remembers it, so widen() can later lengthen
 * its listen queue.
 */
#include "core/listen_backlog.h"

#include <sys/socket.h>

#include "core/limits.h"

namespace qv {

void ListenBacklog::prepare(int socket) {
  int yes = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  socket_ = socket;
}

void ListenBacklog::widen() const {
  const int socket = socket_;
  if (socket >= 0) ::listen(socket, limits::kListenBacklog);
}

}  // namespace qv
