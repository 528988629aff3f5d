// A free TCP port on the loopback address for servers the tests start.
// Thread-safe.
#pragma once

namespace qv::test {

// A port nobody listened on a moment ago (the socket is closed before return).
int free_loopback_port();

}  // namespace qv::test
