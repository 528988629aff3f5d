// Tools on the hub's global settings: the whole configuration, its keys, the
// release channel and the logging level.
#include "hub/settings_api.h"
#include "mcp/answer_text.h"
#include "mcp/tool_catalog.h"

namespace qv::mcp {

void add_settings_tools(ToolRegistry& r) {
  // Read-only tools with no arguments besides the token.
  r.add({"get_global_config", "Get Vantor's global configuration (logging, telemetry, release channel, ...).", {},
         ToolHints::reads(), [](const ToolCall& c) { return format_answer(get_global_config(c.hub)); }});
  r.add({"get_global_config_keys", "List the keys of Vantor's global configuration.", {}, ToolHints::reads(),
         [](const ToolCall& c) { return format_answer(get_global_config_keys(c.hub)); }});
  r.add({"get_release_channel", "Get the release channel Vantor follows for updates.", {}, ToolHints::reads(),
         [](const ToolCall& c) { return format_answer(get_release_channel(c.hub)); }});
  // One list feeds the schema enum and the check in choice; the description text below repeats it
  // and must be kept in step.
  const std::vector<std::string> levels = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR"};
  // levels is captured by value because the local vector ends when add_settings_tools returns;
  // choice upper-cases, so "debug" is sent as DEBUG.
  r.add({"set_log_level", "Change the Vantor logging level at runtime. Accepted values: TRACE, DEBUG, INFO, WARN, ERROR.",
         {text_choice("level", "Logging level", levels, true)}, ToolHints::changes(false, true),
         [levels](const ToolCall& c) { return format_answer(set_log_level(c.hub, c.args.choice("level", levels))); }});
}

}  // namespace qv::mcp
