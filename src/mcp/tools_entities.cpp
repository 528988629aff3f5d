// Tools on a pipeline's entities: the list, one entity, their status, and
// storing and deleting entities.
#include "hub/entities_api.h"
#include "hub/entity_chunks_api.h"
#include "hub/pipelines_api.h"
#include "mcp/answer_text.h"
#include "mcp/tool_catalog.h"

namespace qv::mcp {

void add_entity_tools(ToolRegistry& r) {
  const ToolParam pipeline = required_text("pipeline_id", kPipelineIdText);
  // No arguments besides the pipeline; the whole entity list comes back from one hub call.
  r.add({"get_pipeline_entities", "List every entity of a pipeline with its full configuration.", {pipeline},
         ToolHints::reads(),
         [](const ToolCall& c) { return format_answer(get_pipeline_entities(c.hub, c.args.text("pipeline_id"))); }});
  r.add({"get_entity", "Get the full configuration of one entity of a pipeline.",
         {pipeline, required_text("entity_id", kEntityIdText)}, ToolHints::reads(), [](const ToolCall& c) {
           return format_answer(get_entity(c.hub, c.args.text("pipeline_id"), c.args.text("entity_id")));
         }});
  // The raw status as the hub returns it; get_pipeline_status summarises the same call.
  r.add({"get_pipeline_entities_status",
         "Get the replication status of every entity of a pipeline as the hub reports it.", {pipeline},
         ToolHints::reads(), [](const ToolCall& c) {
           return format_answer(get_pipeline_entities_status(c.hub, c.args.text("pipeline_id")));
         }});
  // The hints mark it as overwriting existing entities and as not idempotent.
  r.add({"upsert_entities",
         "Create or update one or more entities in a pipeline. Each entity must be a full entity payload in the "
         "same JSON format returned by get_entity / get_pipeline_entities (entityName, agentEntities, ...). Use "
         "this to fix entity configurations programmatically.",
         {pipeline, object_list("entities", "Full entity payloads")},
         ToolHints::changes(/*destructive=*/true, /*idempotent=*/false), [](const ToolCall& c) {
           // Read in its own statement before map_list, so a missing pipeline_id is reported ahead
           // of a bad entities argument.
           std::string id = c.args.text("pipeline_id");
           // map_list requires a list of maps, which is wrapped under an entities key to form the
           // request body.
           return format_answer(put_pipeline_entities(c.hub, id, Json{{"entities", c.args.map_list("entities")}}));
         }});
  // entity_ids is required in the schema and read with required_text_list, so omitting it raises
  // ArgumentError while an explicit empty list is passed on.
  r.add({"delete_entities", "Delete one or more entities of a pipeline by ID.",
         {pipeline, text_list("entity_ids", "IDs of the entities to delete", /*required=*/true)},
         ToolHints::changes(true, true), [](const ToolCall& c) {
           return format_answer(
               delete_entities(c.hub, c.args.text("pipeline_id"), c.args.required_text_list("entity_ids")));
         }});
}

}  // namespace qv::mcp
