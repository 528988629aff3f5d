// A tool server over the in-process sandbox hub for the tool server's tests:
// the operator is "logged in" (the session provider answers a demo session)
// unless a test says otherwise, and the hub's journal shows what each tool
// sent.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "core/json.h"
#include "mcp/hub_access.h"
#include "mcp/protocol.h"
#include "mcp/tool_server.h"
#include "sandbox/in_process_hub.h"

namespace qv::test {

inline constexpr const char* kCrm = "7f3c1a20-crm-0001";
inline constexpr const char* kCrmSource = "agt-crm-pg-src";
inline constexpr const char* kCrmTarget = "agt-wh-snow-tgt";
inline constexpr const char* kCrmEntity = "ent-crm-customers";

struct McpFixture {
  sandbox::InProcessHub hub;
  std::optional<HubSession> logged_in = hub.session();
  std::shared_ptr<mcp::HubAccess> access;
  std::unique_ptr<mcp::ToolServer> tools;
  std::unique_ptr<mcp::ProtocolHandler> protocol;

  explicit McpFixture(mcp::HubAccessSettings settings = {}) {
    if (settings.token_file.empty()) settings.token_file = "/nonexistent/qv-mcp-test/.quorvia_mcp_token";
    access = std::make_shared<mcp::HubAccess>(
        settings, [this] { return std::shared_ptr<const VantorClient>(hub.make_client()); },
        [this] { return logged_in; });
    tools = std::make_unique<mcp::ToolServer>(access);
    protocol = std::make_unique<mcp::ProtocolHandler>(*tools);
    hub.clear_journal();
  }

  mcp::ToolResult call(const std::string& name, const Json& args = Json::object()) {
    return tools->call_tool(name, args);
  }
  // The requests the hub received since the last clear.
  Json requests() { return hub.journal(); }
};

}  // namespace qv::test
