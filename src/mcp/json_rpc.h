// JSON-RPC 2.0 framing of the Model Context Protocol: reading one message
// (request, notification or response), the error codes, and building result
// and error messages. Knows nothing of the protocol's methods. Stateless;
// thread-safe.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/json.h"

namespace qv::mcp {

namespace rpc_code {
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
inline constexpr int kResourceNotFound = -32002;
}  // namespace rpc_code

// A failure answered as a JSON-RPC error object.
struct RpcError : Error {
  RpcError(int code, const std::string& message, Json data = nullptr)
      : Error(message), code(code), data(std::move(data)) {}
  int code;
  Json data;  // null: no "data" member
};

struct RpcMessage {
  enum class Kind { Request, Notification, Response };
  Kind kind = Kind::Request;
  Json id;             // requests and responses: a string or a number
  std::string method;  // requests and notifications
  Json params;         // an object, an array, or null when absent
};

// Reads one message. Throws RpcError(kInvalidRequest) for anything that is
// not a JSON-RPC 2.0 message; `id_of_invalid` then receives the id when the
// message had a usable one (else null), for the error answer.
RpcMessage read_message(const Json& value, Json* id_of_invalid = nullptr);

// The messages of one body: a single message, or the members of a batch.
struct IncomingBody {
  std::vector<Json> messages;
  bool batch = false;
};
// Parses the text; throws RpcError(kParseError) for text that is not JSON
// (or nested too deep) and RpcError(kInvalidRequest) for an empty batch.
IncomingBody parse_body(std::string_view text);

// {"jsonrpc": "2.0", "id": id, "result": result}
Json result_message(const Json& id, Json result);
// {"jsonrpc": "2.0", "id": id, "error": {"code", "message"[, "data"]}}
Json error_message(const Json& id, int code, const std::string& message, const Json& data = nullptr);
Json error_message(const Json& id, const RpcError& error);

// One line of protocol output: compact JSON, non-ASCII kept, no line breaks.
std::string message_text(const Json& message);

}  // namespace qv::mcp
