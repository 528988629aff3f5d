// Tools on a pipeline's agents: listing and reading them, their node
// information, discovery of schemas, tables and columns, and attaching and
// detaching an agent.
#include "hub/agents_api.h"
#include "hub/discovery_api.h"
#include "hub/discovery_listing_api.h"
#include "mcp/answer_text.h"
#include "mcp/tool_catalog.h"

namespace qv::mcp {
namespace {

// The two ids that most agent tools take together.
struct AgentRef {
  std::string pipeline, agent;
};
// Braced initialisation runs left to right, so when both ids are missing the ArgumentError names
// pipeline_id.
AgentRef agent_ref(const ToolCall& c) { return {c.args.text("pipeline_id"), c.args.text("agent_id")}; }

}  // namespace

void add_agent_tools(ToolRegistry& r) {
  // Built once and copied into each tool's parameter list, so every agent tool advertises the same
  // name and description.
  const ToolParam pipeline = required_text("pipeline_id", kPipelineIdText);
  const ToolParam agent = required_text("agent_id", kAgentIdText);
  // Only the pipeline is needed; the handler reads its id directly rather than through agent_ref.
  r.add({"list_pipeline_agents", "List the source and target agents of a pipeline.", {pipeline},
         ToolHints::reads(),
         [](const ToolCall& c) { return format_answer(list_pipeline_agents(c.hub, c.args.text("pipeline_id"))); }});
  r.add({"get_agent", "Get the configuration of one agent of a pipeline (secrets hidden).", {pipeline, agent},
         ToolHints::reads(), [](const ToolCall& c) {
           auto a = agent_ref(c);
           return format_answer(get_agent(c.hub, a.pipeline, a.agent));
         }});
  // Same arguments and flow as get_agent; only the hub call differs.
  r.add({"get_agent_raw",
         "Get the raw configuration for a specific agent including secrets. Requires SUPER_ADMIN role.",
         {pipeline, agent}, ToolHints::reads(), [](const ToolCall& c) {
           auto a = agent_ref(c);
           return format_answer(get_agent_raw(c.hub, a.pipeline, a.agent));
         }});
  r.add({"get_agent_node_info",
         "Get an agent's node information: its database product, version and data type matrices.",
         {pipeline, agent}, ToolHints::reads(), [](const ToolCall& c) {
           auto a = agent_ref(c);
           return format_answer(get_node_info(c.hub, a.pipeline, a.agent));
         }});
  // The schema defaults 200 and 0 are only advertised; the handler applies its own fallbacks,
  // which must stay equal, so a call without limit or offset reads the first 200 schemas.
  r.add({"discover_schemas", "List the schemas an agent's database holds, one page at a time.",
         {pipeline, agent, optional_integer("limit", "Page size", 200),
          optional_integer("offset", "Index of the first schema", 0)},
         ToolHints::reads(), [](const ToolCall& c) {
           auto a = agent_ref(c);
           return format_answer(
               discover_schemas(c.hub, a.pipeline, a.agent, c.args.integer("limit", 200), c.args.integer("offset", 0)));
         }});
  // Same paging as discover_schemas, but the default page is 500 tables.
  r.add({"discover_tables", "List the tables of one schema of an agent's database, one page at a time.",
         {pipeline, agent, required_text("schema_name", "Schema name"),
          optional_integer("limit", "Page size", 500), optional_integer("offset", "Index of the first table", 0)},
         ToolHints::reads(), [](const ToolCall& c) {
           auto a = agent_ref(c);
           return format_answer(discover_tables(c.hub, a.pipeline, a.agent, c.args.text("schema_name"),
                                                c.args.integer("limit", 500), c.args.integer("offset", 0)));
         }});
  // No paging here; both names are required and passed on as given.
  r.add({"discover_columns", "List the columns of one table of an agent's database with their types and keys.",
         {pipeline, agent, required_text("schema_name", "Schema name"), required_text("table_name", "Table name")},
         ToolHints::reads(), [](const ToolCall& c) {
           auto a = agent_ref(c);
           return format_answer(
               get_table_columns(c.hub, a.pipeline, a.agent, c.args.text("schema_name"), c.args.text("table_name")));
         }});
  // The enum in the schema and the list passed to choice must stay the same.
  r.add({"assign_agent", "Attach an agent to a pipeline as its SOURCE or TARGET.",
         {pipeline, agent, text_choice("agent_type", "Role of the agent in the pipeline", {"SOURCE", "TARGET"}, true)},
         ToolHints::changes(/*destructive=*/false, /*idempotent=*/true), [](const ToolCall& c) {
           auto a = agent_ref(c);
           // choice upper-cases and checks against the list, so "source" becomes SOURCE; any other
           // value that passes the check is TARGET.
           AgentRole role = c.args.choice("agent_type", {"SOURCE", "TARGET"}) == "SOURCE" ? AgentRole::Source
                                                                                        : AgentRole::Target;
           return format_answer(assign_agent(c.hub, a.pipeline, a.agent, role));
         }});
  // Flagged destructive and idempotent: it removes an existing attachment, and detaching twice is
  // declared to have no further effect.
  r.add({"unassign_agent", "Detach an agent from a pipeline.", {pipeline, agent}, ToolHints::changes(true, true),
         [](const ToolCall& c) {
           auto a = agent_ref(c);
           return format_answer(unassign_agent(c.hub, a.pipeline, a.agent));
         }});
}

}  // namespace qv::mcp
