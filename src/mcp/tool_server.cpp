/*
 * Joins the registry, built once at construction, to hub sessions from HubAccess. call_tool looks
 * the tool up outside the try, so only UnknownTool escapes. Inside the try it wraps the arguments,
 * picks a session from the optional token and runs the handler. A null session, a bad argument or
 * any std::exception becomes an ERROR result.
 */
#include "mcp/tool_server.h"

#include "log/log.h"
#include "mcp/tool_catalog.h"

namespace qv::mcp {

ToolServer::ToolServer(std::shared_ptr<HubAccess> access)
    : access_(std::move(access)), registry_(build_tool_registry()) {}

Json ToolServer::list_tools() const {
  Json tools = Json::array();
  for (const auto& t : registry_.tools()) tools.push_back(t.descriptor());
  return tools;
}

ToolResult ToolServer::call_tool(const std::string& name, const Json& arguments) const {
  const ToolDefinition* tool = registry_.find(name);
  if (!tool) throw UnknownTool("Unknown tool: " + name);
  try {
    ToolArguments args(arguments);
    auto hub = access_->session_for(args.optional_text("token"));
    if (!hub) return {std::string("ERROR: ") + kTokenRequiredMessage, true};
    return {tool->handler(ToolCall{*hub, args}), false};
  } catch (const ArgumentError& e) {
    // Caught ahead of std::exception, so argument mistakes are logged as warnings rather than
    // errors.
    log_warning("MCP tool '" + name + "' raised an error: " + escape_control_characters(e.what()));
    return {std::string("ERROR: ") + e.what(), true};
  } catch (const std::exception& e) {
    log_error("MCP tool '" + name + "' raised an error: " + escape_control_characters(e.what()));
    return {std::string("ERROR: ") + e.what(), true};
  }
}

}  // namespace qv::mcp
