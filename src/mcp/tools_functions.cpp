// Tools on mapping functions: which functions a pipeline's entities use, and
// one function's source.
#include "hub/entities_api.h"
#include "hub/functions_api.h"
#include "mcp/answer_text.h"
#include "mcp/mapping_functions.h"
#include "mcp/tool_catalog.h"

namespace qv::mcp {

// Both tools key on this one pipeline parameter.
void add_function_tools(ToolRegistry& r) {
  const ToolParam pipeline = required_text("pipeline_id", kPipelineIdText);
  // Derived from the pipeline's entities: one get_pipeline_entities call whose result
  // mapping_function_list turns into the listing.
  r.add({"list_mapping_functions",
         "List the mapping functions (UDFs) a pipeline's entities use, with their type and the entities using them.",
         {pipeline}, ToolHints::reads(), [](const ToolCall& c) {
           return format_answer(mapping_function_list(get_pipeline_entities(c.hub, c.args.text("pipeline_id"))));
         }});
  // Unlike the listing, this asks the hub for the function directly, by pipeline id and udf_name
  // as given.
  r.add({"get_mapping_function_code", "Get the source code and type of one mapping function of a pipeline.",
         {pipeline, required_text("udf_name", "Mapping function name")}, ToolHints::reads(), [](const ToolCall& c) {
           return format_answer(
               get_mapping_function_code(c.hub, c.args.text("pipeline_id"), c.args.text("udf_name")));
         }});
}

}  // namespace qv::mcp
