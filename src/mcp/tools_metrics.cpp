// Tools on metrics: a pipeline's, an agent's, an entity's and the hub's, as
// JSON, and the hub's and an agent's in the Prometheus text form.
#include "hub/metrics_api.h"
#include "mcp/answer_text.h"
#include "mcp/tool_catalog.h"

namespace qv::mcp {

void add_metrics_tools(ToolRegistry& r) {
  // Shared parameters, copied into each tool that takes them.
  const ToolParam pipeline = required_text("pipeline_id", kPipelineIdText);
  const ToolParam agent = required_text("agent_id", kAgentIdText);
  // The JSON tools render the hub's answer with format_answer.
  r.add({"get_pipeline_metrics", "Get the replication metrics of a pipeline.", {pipeline}, ToolHints::reads(),
         [](const ToolCall& c) { return format_answer(get_pipeline_metrics(c.hub, c.args.text("pipeline_id"))); }});
  r.add({"get_agent_metrics", "Get the metrics of one agent of a pipeline.", {pipeline, agent}, ToolHints::reads(),
         [](const ToolCall& c) {
           return format_answer(get_agent_metrics(c.hub, c.args.text("pipeline_id"), c.args.text("agent_id")));
         }});
  // The entity id goes with the pipeline id; no agent is involved.
  r.add({"get_entity_metrics", "Get the replication metrics of one entity of a pipeline.",
         {pipeline, required_text("entity_id", kEntityIdText)}, ToolHints::reads(), [](const ToolCall& c) {
           return format_answer(get_entity_metrics(c.hub, c.args.text("pipeline_id"), c.args.text("entity_id")));
         }});
  // Hub-wide tools take no arguments besides the optional token.
  r.add({"get_global_metrics", "Get the hub-wide metrics.", {}, ToolHints::reads(),
         [](const ToolCall& c) { return format_answer(get_global_metrics(c.hub)); }});
  // Makes the same hub call as get_global_metrics; only the rendering differs, through
  // text_or_json instead of format_answer.
  r.add({"get_prometheus_metrics", "Get the hub-wide metrics in the Prometheus text format.", {}, ToolHints::reads(),
         [](const ToolCall& c) { return text_or_json(get_global_metrics(c.hub)); }});
  // Likewise the same call as get_agent_metrics, rendered through text_or_json.
  r.add({"get_agent_prometheus_metrics", "Get one agent's metrics in the Prometheus text format.",
         {pipeline, agent}, ToolHints::reads(), [](const ToolCall& c) {
           return text_or_json(get_agent_metrics(c.hub, c.args.text("pipeline_id"), c.args.text("agent_id")));
         }});
}

}  // namespace qv::mcp
