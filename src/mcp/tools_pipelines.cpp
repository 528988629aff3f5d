// Tools on pipelines: the list, one pipeline, its health and snapshot status,
// deletion and the checkpoint reset.
#include "hub/pipelines_api.h"
#include "mcp/answer_text.h"
#include "mcp/health_summary.h"
#include "mcp/tool_catalog.h"

namespace qv::mcp {

void add_pipeline_tools(ToolRegistry& r) {
  const ToolParam pipeline = required_text("pipeline_id", kPipelineIdText);
  // Takes no arguments besides the optional token.
  r.add({"list_pipelines", "List all Quorvia pipelines configured in Vantor.", {}, ToolHints::reads(),
         [](const ToolCall& c) { return format_answer(get_pipelines(c.hub)); }});
  // The id is passed on as given; text also accepts a whole number.
  r.add({"get_pipeline", "Get the configuration of one pipeline by ID.", {pipeline}, ToolHints::reads(),
         [](const ToolCall& c) { return format_answer(get_pipeline(c.hub, c.args.text("pipeline_id"))); }});
  // The summary is computed here by pipeline_health_summary from the raw entity status, not
  // fetched ready-made.
  r.add({"get_pipeline_status",
         "Get a health summary of a pipeline: how many entities it has and which are in error, active or on hold.",
         {pipeline}, ToolHints::reads(), [](const ToolCall& c) {
           // Read once so the same id feeds both the hub call and the summary.
           std::string id = c.args.text("pipeline_id");
           return format_answer(pipeline_health_summary(id, get_pipeline_entities_status(c.hub, id)));
         }});
  r.add({"get_pipeline_snapshot_status", "Get the snapshot (initial load) status of a pipeline's entities.",
         {pipeline}, ToolHints::reads(), [](const ToolCall& c) {
           return format_answer(get_pipeline_snapshot_status(c.hub, c.args.text("pipeline_id")));
         }});
  // Marked destructive and idempotent; the hints reach clients through the descriptor's
  // annotations.
  r.add({"delete_pipeline", "Delete a pipeline and its configuration from Vantor.", {pipeline},
         ToolHints::changes(/*destructive=*/true, /*idempotent=*/true),
         [](const ToolCall& c) { return format_answer(delete_pipeline(c.hub, c.args.text("pipeline_id"))); }});
  // The hints likewise declare it destructive and idempotent.
  r.add({"reset_pipeline_checkpoint",
         "Reset a pipeline's replication checkpoint so that change capture starts again from the beginning.",
         {pipeline}, ToolHints::changes(true, true), [](const ToolCall& c) {
           return format_answer(reset_pipeline_checkpoint(c.hub, c.args.text("pipeline_id")));
         }});
}

}  // namespace qv::mcp
