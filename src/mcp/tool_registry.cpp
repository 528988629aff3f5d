/*
 * Builds each tool's protocol descriptor and keeps the tools in a list searched by name. Each
 * schema helper returns a ToolParam holding a JSON Schema fragment with type, description and any
 * enum or default. descriptor folds a tool's params into one object schema and adds the shared
 * token property. The registry keeps insertion order as listing order and refuses a second tool of
 * the same name, so find is unambiguous.
 */
#include "mcp/tool_registry.h"

#include "core/errors.h"

namespace qv::mcp {

Json ToolDefinition::descriptor() const {
  Json properties = Json::object();
  Json required = Json::array();
  for (const auto& p : params) {
    properties[p.name] = p.schema;
    if (p.required) required.push_back(p.name);
  }
  // Set after the loop, so it replaces any parameter also called token, and it is never pushed
  // onto required.
  properties["token"] = {{"type", "string"},
                         {"description", "Vantor API token; optional when the operator is logged in to the Automator"}};
  Json schema{{"type", "object"}, {"properties", properties}};
  // With no required parameter the key is left out rather than sent as an empty array.
  if (!required.empty()) schema["required"] = required;
  return Json{{"name", name},
              {"description", description},
              {"inputSchema", schema},
              {"annotations",
               {{"readOnlyHint", hints.read_only},
                {"destructiveHint", hints.destructive},
                {"idempotentHint", hints.idempotent}}}};
}

ToolParam required_text(const std::string& name, const std::string& description) {
  return {name, {{"type", "string"}, {"description", description}}, true};
}

ToolParam optional_text(const std::string& name, const std::string& description) {
  return {name, {{"type", "string"}, {"description", description}}, false};
}

ToolParam optional_integer(const std::string& name, const std::string& description, long fallback) {
  return {name, {{"type", "integer"}, {"description", description}, {"default", fallback}}, false};
}

ToolParam optional_flag(const std::string& name, const std::string& description, bool fallback) {
  return {name, {{"type", "boolean"}, {"description", description}, {"default", fallback}}, false};
}

ToolParam text_list(const std::string& name, const std::string& description, bool required) {
  return {name, {{"type", "array"}, {"items", {{"type", "string"}}}, {"description", description}}, required};
}

ToolParam object_list(const std::string& name, const std::string& description) {
  return {name, {{"type", "array"}, {"items", {{"type", "object"}}}, {"description", description}}, true};
}

ToolParam text_choice(const std::string& name, const std::string& description, const std::vector<std::string>& choices,
                      bool required, const std::string& fallback) {
  Json schema{{"type", "string"}, {"enum", choices}, {"description", description}};
  // An empty fallback means no default, so "" can never be advertised as one.
  if (!fallback.empty()) schema["default"] = fallback;
  return {name, schema, required};
}

ToolParam choice_list(const std::string& name, const std::string& description,
                      const std::vector<std::string>& choices) {
  return {name,
          {{"type", "array"}, {"items", {{"type", "string"}, {"enum", choices}}}, {"description", description}},
          false};
}

void ToolRegistry::add(ToolDefinition tool) {
  // Checked before the push, so the first tool of a name keeps its place and the whole registry
  // build throws.
  if (find(tool.name)) throw Error("Tool registered twice: " + tool.name);
  tools_.push_back(std::move(tool));
}

// A linear scan; the returned pointer refers into tools_ and is invalidated if a later add
// reallocates the vector.
const ToolDefinition* ToolRegistry::find(const std::string& name) const {
  for (const auto& t : tools_)
    if (t.name == name) return &t;
  return nullptr;
}

}  // namespace qv::mcp
