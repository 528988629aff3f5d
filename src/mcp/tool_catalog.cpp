/*
 * Collects every area's tools into one registry; the call order below is the listing order, and a
 * name registered twice throws.
 */
#include "mcp/tool_catalog.h"

namespace qv::mcp {

ToolRegistry build_tool_registry() {
  ToolRegistry registry;
  add_pipeline_tools(registry);
  add_agent_tools(registry);
  add_entity_tools(registry);
  add_sync_tools(registry);
  add_settings_tools(registry);
  add_notification_tools(registry);
  add_function_tools(registry);
  add_metrics_tools(registry);
  add_export_tools(registry);
  return registry;
}

}  // namespace qv::mcp
