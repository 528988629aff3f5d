#include "core/listen_backlog.h"

#include <sys/socket.h>

#include "core/limits.h"

namespace qv {

void ListenBacklog::widen() const {
  const int socket = socket_;
  if (socket >= 0) ::listen(socket, limits::kListenBacklog);
}

}  // namespace qv
