// Tools on whole pipelines and the hub itself: the pipeline YAML export and
// the hub's version.
#include "hub/functions_api.h"
#include "mcp/answer_text.h"
#include "mcp/tool_catalog.h"

namespace qv::mcp {

// The text of export_pipeline_yaml while this build has no pipeline export.
inline constexpr const char* kExportUnavailable =
    "Pipeline YAML export is not available in this build of the Automator";

void add_export_tools(ToolRegistry& r) {
  r.add({"export_pipeline_yaml",
         "Export a pipeline as a tables-list YAML document that entity creation accepts again.",
         {required_text("pipeline_id", kPipelineIdText),
          required_text("base_url", "Base URL of the hub that holds the pipeline")},
         ToolHints::reads(), [](const ToolCall& c) -> std::string {
           // The export runs on a client of its own for base_url (never the
           // process-wide one) once the pipeline export exists in this build.
           c.args.text("pipeline_id");
           c.args.text("base_url");
           throw Error(kExportUnavailable);
         }});
  r.add({"get_vantor_version", "Get the version of the Vantor hub.", {}, ToolHints::reads(),
         [](const ToolCall& c) { return format_answer(get_vantor_version(c.hub)); }});
}

}  // namespace qv::mcp
