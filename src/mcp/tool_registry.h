// The tools an assistant can call: each tool's descriptor (name, one-sentence
// description, input schema, behaviour hints) and its handler, kept in the
// order they are listed. Schema pieces are built with the small helpers
// below. Every tool takes an optional "token" besides its own arguments.
// Immutable once built, so thread-safe to read.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "core/json.h"
#include "hub/hub_session.h"
#include "mcp/tool_arguments.h"

namespace qv::mcp {

// How a tool touches the hub, as the protocol's annotations tell clients.
struct ToolHints {
  bool read_only = true;
  bool destructive = false;  // may remove or overwrite what exists
  bool idempotent = true;    // calling twice has no further effect

  static ToolHints reads() { return {true, false, true}; }
  static ToolHints changes(bool destructive, bool idempotent) { return {false, destructive, idempotent}; }
};

// One call: the hub session it runs with and its arguments. The handler
// answers the tool's text; failures are raised (ArgumentError,
// VantorRequestError, qv::Error) and become "ERROR: " results.
struct ToolCall {
  const HubSession& hub;
  const ToolArguments& args;
};
using ToolHandler = std::function<std::string(const ToolCall&)>;

// One property of an input schema.
struct ToolParam {
  std::string name;
  Json schema;
  bool required = false;
};

struct ToolDefinition {
  std::string name;
  std::string description;
  std::vector<ToolParam> params;
  ToolHints hints;
  ToolHandler handler;

  // {"name", "description", "inputSchema", "annotations"}; "token" is added
  // to the properties, never required.
  Json descriptor() const;
};

// Property schemas.
ToolParam required_text(const std::string& name, const std::string& description);
ToolParam optional_text(const std::string& name, const std::string& description);
ToolParam optional_integer(const std::string& name, const std::string& description, long fallback);
ToolParam optional_flag(const std::string& name, const std::string& description, bool fallback);
ToolParam text_list(const std::string& name, const std::string& description, bool required = false);
ToolParam object_list(const std::string& name, const std::string& description);
ToolParam text_choice(const std::string& name, const std::string& description, const std::vector<std::string>& choices,
                      bool required, const std::string& fallback = "");
ToolParam choice_list(const std::string& name, const std::string& description,
                      const std::vector<std::string>& choices);

// The tools in listing order.
class ToolRegistry {
 public:
  void add(ToolDefinition tool);
  const ToolDefinition* find(const std::string& name) const;
  const std::vector<ToolDefinition>& tools() const { return tools_; }

 private:
  std::vector<ToolDefinition> tools_;
};

}  // namespace qv::mcp
