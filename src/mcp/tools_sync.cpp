// Tools that command synchronisation (per entity and per group), maintenance
// mode, and the list of entity groups.
#include "hub/groups_api.h"
#include "hub/sync_api.h"
#include "mcp/answer_text.h"
#include "mcp/tool_catalog.h"

namespace qv::mcp {
namespace {

// Shared by the write_method schema and method_of, so the advertised enum and the accepted values
// agree.
const std::vector<std::string> kWriteMethods = {"UPSERT", "INSERT"};

// Not required: absent or null reads as an empty list, which the parameter description defines as
// every entity, so omitting entity_ids acts on all of them.
ToolParam entity_ids() { return text_list("entity_ids", "Entity IDs; an empty list means every entity"); }
ToolParam write_method() {
  // The schema default UPSERT must equal the fallback in method_of, since only the handler applies
  // it.
  return text_choice("snapshot_write_method", "How snapshot rows are written", kWriteMethods, false, "UPSERT");
}
// Upper-cases before checking, so "insert" becomes INSERT; absent gives UPSERT, and anything
// outside the list raises ArgumentError.
std::string method_of(const ToolCall& c) { return c.args.choice("snapshot_write_method", kWriteMethods, "UPSERT"); }

}  // namespace

void add_sync_tools(ToolRegistry& r) {
  // Built once and copied into every tool below that needs them.
  const ToolParam pipeline = required_text("pipeline_id", kPipelineIdText);
  const ToolParam group = required_text("group_id", "Entity group ID");
  // Starting or redoing synchronisation writes into the targets; stopping
  // interrupts replication.
  r.add({"start_sync",
         "Start sync for one or more entities (optionally with a full snapshot). Pass an empty entity_ids list to "
         "start all entities.",
         {pipeline, entity_ids(), optional_flag("with_snapshot", "Load a full snapshot first", false), write_method()},
         ToolHints::changes(/*destructive=*/true, /*idempotent=*/false), [](const ToolCall& c) {
           // Function arguments are evaluated in an unspecified order, so when several arguments
           // are bad, which one the error names is not fixed.
           return format_answer(start_sync(c.hub, c.args.text("pipeline_id"), c.args.text_list("entity_ids"),
                                           c.args.flag("with_snapshot", false), method_of(c)));
         }});
  r.add({"stop_sync", "Stop sync for one or more entities. Pass an empty entity_ids list to stop all entities.",
         {pipeline, entity_ids()}, ToolHints::changes(true, true), [](const ToolCall& c) {
           return format_answer(stop_sync(c.hub, c.args.text("pipeline_id"), c.args.text_list("entity_ids")));
         }});
  r.add({"redo_sync",
         "Restart replication from zero for one or more entities (equivalent to stop + reset + start with "
         "snapshot).",
         {pipeline, entity_ids(), optional_flag("with_snapshot", "Load a full snapshot first", true), write_method()},
         ToolHints::changes(true, false), [](const ToolCall& c) {
           // with_snapshot falls back to true here, unlike start_sync's false; the schema default
           // above matches it.
           return format_answer(redo_sync(c.hub, c.args.text("pipeline_id"), c.args.text_list("entity_ids"),
                                          c.args.flag("with_snapshot", true), method_of(c)));
         }});
  r.add({"one_time_snapshot",
         "Load a one-time snapshot of one or more entities without starting change capture. Pass an empty "
         "entity_ids list for all entities.",
         {pipeline, entity_ids(), write_method()}, ToolHints::changes(true, false), [](const ToolCall& c) {
           // No with_snapshot argument is read; the write method still applies.
           return format_answer(
               one_time_snapshot(c.hub, c.args.text("pipeline_id"), c.args.text_list("entity_ids"), method_of(c)));
         }});
  // Group tools take one group_id instead of an entity list, and no write method.
  r.add({"start_group_sync", "Start sync for every entity of one entity group (optionally with a full snapshot).",
         {pipeline, group, optional_flag("with_snapshot", "Load a full snapshot first", false)},
         ToolHints::changes(true, false), [](const ToolCall& c) {
           return format_answer(start_group_sync(c.hub, c.args.text("pipeline_id"), c.args.text("group_id"),
                                                 c.args.flag("with_snapshot", false)));
         }});
  r.add({"stop_group_sync", "Stop sync for every entity of one entity group.", {pipeline, group},
         ToolHints::changes(true, true), [](const ToolCall& c) {
           // Same two ids as start_group_sync, without the snapshot flag.
           return format_answer(stop_group_sync(c.hub, c.args.text("pipeline_id"), c.args.text("group_id")));
         }});
  // Maintenance mode is entered and left by two separate tools, each taking only the pipeline id.
  r.add({"enter_maintenance_mode", "Put a pipeline into maintenance mode.", {pipeline},
         ToolHints::changes(false, true), [](const ToolCall& c) {
           return format_answer(enter_maintenance_mode(c.hub, c.args.text("pipeline_id")));
         }});
  r.add({"exit_maintenance_mode", "Take a pipeline out of maintenance mode.", {pipeline},
         ToolHints::changes(false, true), [](const ToolCall& c) {
           return format_answer(exit_maintenance_mode(c.hub, c.args.text("pipeline_id")));
         }});
  // The only read-only tool in this area.
  r.add({"list_groups", "List the entity groups of a pipeline.", {pipeline}, ToolHints::reads(),
         [](const ToolCall& c) { return format_answer(list_groups(c.hub, c.args.text("pipeline_id"))); }});
}

}  // namespace qv::mcp
