// The stdio transport: one JSON-RPC message per line on the input, one answer
// per line on the output, until the input ends. The output carries protocol
// messages only. Lines longer than limits::kMcpMessageMaxBytes are refused
// without being held. Not thread-safe: one loop per pair of streams.
#pragma once
#include <cstdio>

#include "mcp/protocol.h"

namespace qv::mcp {

// Serves `in` and `out` until `in` ends; returns 0.
int run_stdio(const ProtocolHandler& protocol, std::FILE* in, std::FILE* out);

}  // namespace qv::mcp
