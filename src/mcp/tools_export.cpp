// Tools on whole pipelines and the hub itself: the pipeline YAML export and
// the hub's version.
#include "hub/functions_api.h"
#include "hub/vantor_client.h"
#include "mcp/answer_text.h"
#include "mcp/tool_catalog.h"
#include "package/pipeline_yaml.h"

namespace qv::mcp {

void add_export_tools(ToolRegistry& r) {
  r.add({"export_pipeline_yaml",
         "Export a pipeline as a tables-list YAML document that entity creation accepts again.",
         {required_text("pipeline_id", kPipelineIdText),
          required_text("base_url", "Base URL of the hub that holds the pipeline")},
         ToolHints::reads(), [](const ToolCall& c) -> std::string {
           const std::string pipeline_id = c.args.text("pipeline_id");
           const std::string base_url = c.args.text("base_url");
           // A client of its own for base_url (TLS options from the
           // environment) with the caller's token: the installed client,
           // which routes and runs share, is left as it is.
           const HubSession hub{make_vantor_client(base_url), c.hub.token};
           return package::export_pipeline_yaml(package::export_sources(hub), pipeline_id);
         }});
  r.add({"get_vantor_version", "Get the version of the Vantor hub.", {}, ToolHints::reads(),
         [](const ToolCall& c) { return format_answer(get_vantor_version(c.hub)); }});
}

}  // namespace qv::mcp
