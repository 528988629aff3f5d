// The Model Context Protocol as this server speaks it, over any transport:
// initialize (with version negotiation), ping, tools/list, tools/call,
// resources/list, resources/templates/list, resources/read, and the
// notifications a client sends. One ProtocolSession per connection or HTTP
// session holds what initialize agreed. Thread-safe: the handler is
// immutable; a session is guarded by its owner.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "mcp/json_rpc.h"
#include "mcp/tool_server.h"

namespace qv::mcp {

// Name and version the server announces.
inline constexpr const char* kServerName = "quorvia-automator";
inline constexpr const char* kServerVersion = "1.0.0";

// Protocol versions this server speaks, newest first.
const std::vector<std::string>& supported_protocol_versions();
// The client's version when supported, else the newest supported.
std::string negotiate_protocol_version(const std::string& requested);
bool is_supported_protocol_version(const std::string& version);

struct ProtocolSession {
  std::string protocol_version;  // empty until initialize
  bool initialized = false;      // the client sent notifications/initialized
  Json client_info;              // as the client described itself
};

class ProtocolHandler {
 public:
  explicit ProtocolHandler(const ToolServer& tools);

  // Handles one message (already parsed JSON); the answer for a request,
  // nothing for notifications and responses. Never throws for anything the
  // client sent: errors become JSON-RPC error answers.
  std::optional<Json> handle(const Json& message, ProtocolSession& session) const;

  // True when `message` is an initialize request.
  static bool is_initialize(const Json& message);

 private:
  Json dispatch(const RpcMessage& message, ProtocolSession& session) const;
  Json initialize(const Json& params, ProtocolSession& session) const;
  Json call_tool(const Json& params) const;
  Json read_resource(const Json& params) const;

  const ToolServer& tools_;
};

}  // namespace qv::mcp
