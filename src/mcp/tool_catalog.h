// The tool server's 47 tools, one file per hub area (tools_<area>.cpp), each
// adding its tools in listing order. Each tool makes one hub request through
// the typed calls of src/hub/. Thread-safe (builds a new registry).
#pragma once
#include "mcp/tool_registry.h"

namespace qv::mcp {

// Every tool, in listing order.
ToolRegistry build_tool_registry();

void add_pipeline_tools(ToolRegistry& registry);      // list_pipelines .. reset_pipeline_checkpoint
void add_agent_tools(ToolRegistry& registry);         // list_pipeline_agents .. unassign_agent
void add_entity_tools(ToolRegistry& registry);        // get_pipeline_entities .. delete_entities
void add_sync_tools(ToolRegistry& registry);          // start_sync .. list_groups
void add_settings_tools(ToolRegistry& registry);      // get_global_config .. set_log_level
void add_notification_tools(ToolRegistry& registry);  // get_notifications .. mark_notifications_read
void add_function_tools(ToolRegistry& registry);      // list_mapping_functions, get_mapping_function_code
void add_metrics_tools(ToolRegistry& registry);       // get_pipeline_metrics .. get_agent_prometheus_metrics
void add_export_tools(ToolRegistry& registry);        // export_pipeline_yaml, get_vantor_version

// Argument descriptions shared by several tools.
inline constexpr const char* kPipelineIdText = "Pipeline ID";
inline constexpr const char* kAgentIdText = "Agent ID";
inline constexpr const char* kEntityIdText = "Entity ID";

}  // namespace qv::mcp
