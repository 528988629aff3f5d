// Ending a connection whose request was answered before its body was read.
// Closing at once would reset the connection and could destroy the answer in
// the client's buffers; leaving it open would let the server read the unread
// body as further requests. Instead: end our side after the answer (FIN),
// drain what the client still sends for a short while, then let the server
// see the end of the connection. Linux (/proc/self/fd). Thread-safe.
#pragma once
#include <chrono>

namespace qv {

// Finds the accepted socket whose local and remote ports are these and ends it
// as above, draining for at most `drain_for`. False when no such socket exists.
bool linger_and_close(int local_port, int remote_port, std::chrono::milliseconds drain_for);

}  // namespace qv
