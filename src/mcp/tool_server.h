// The tool server's operations, independent of any transport: list and call
// tools, list and read resources. Each call resolves its hub session through
// HubAccess and makes one hub request. Tool failures (no token, a bad
// argument, a failing hub call) are results with is_error set and a text
// beginning "ERROR: "; only an unknown tool or resource is raised, for the
// protocol layer to answer as a protocol error. Thread-safe: calls may run
// concurrently (the registry is immutable, HubAccess is thread-safe).
#pragma once
#include <memory>
#include <string>

#include "core/errors.h"
#include "core/json.h"
#include "mcp/hub_access.h"
#include "mcp/tool_registry.h"

namespace qv::mcp {

struct ToolResult {
  std::string text;
  bool is_error = false;
};

struct UnknownTool : Error {
  using Error::Error;
};
struct UnknownResource : Error {
  using Error::Error;
};

// The text of a resource read without any token.
extern const char* const kResourceTokenMessage;

class ToolServer {
 public:
  explicit ToolServer(std::shared_ptr<HubAccess> access);

  // The tool descriptors, in listing order.
  Json list_tools() const;
  // Throws UnknownTool("Unknown tool: <name>"); `arguments` must be an
  // object or null.
  ToolResult call_tool(const std::string& name, const Json& arguments) const;

  // The resource descriptors {"uri", "name", "description", "mimeType"}.
  Json list_resources() const;
  // The resource's text (JSON). Without a token, or when the hub call fails,
  // the text is {"error": message}. Throws UnknownResource.
  std::string read_resource(const std::string& uri) const;
  // The media type of a known resource.
  static std::string resource_mime_type(const std::string& uri);

 private:
  std::shared_ptr<HubAccess> access_;
  ToolRegistry registry_;
};

}  // namespace qv::mcp
