// The tool server's two read-only resources: the pipeline list and the hub's
// global configuration. They take their token as tools do (without an
// argument of their own), so they work while the operator is logged in.
#include "hub/pipelines_api.h"
#include "hub/settings_api.h"
#include "log/log.h"
#include "mcp/answer_text.h"
#include "mcp/tool_server.h"

namespace qv::mcp {
namespace {

// One resource: its URI, display name and description for resources/list, plus a plain function
// pointer that fetches the JSON from the hub (the captureless lambdas below convert to it).
struct ResourceSpec {
  const char* uri;
  const char* name;
  const char* description;
  Json (*read)(const HubSession&);
};

const ResourceSpec kResources[] = {
    {"quorvia://pipelines", "All Pipelines", "Live list of all configured Quorvia pipelines",
     [](const HubSession& hub) { return get_pipelines(hub); }},
    {"quorvia://global-config", "Global Configuration",
     "Vantor global configuration (logging, telemetry, release channel, etc.)",
     [](const HubSession& hub) { return get_global_config(hub); }},
};

// Exact, case-sensitive URI match; null when nothing matches.
const ResourceSpec* find_resource(const std::string& uri) {
  for (const auto& r : kResources)
    if (uri == r.uri) return &r;
  return nullptr;
}

// Failures are returned as answer text holding an error object rather than thrown, so
// resources/read still succeeds, with that text as its contents.
std::string error_text(const std::string& message) { return format_answer(Json{{"error", message}}); }

}  // namespace

const char* const kResourceTokenMessage =
    "Vantor token is required. Set the VANTOR_TOKEN environment variable, or authenticate via the Automator.";

Json ToolServer::list_resources() const {
  Json out = Json::array();
  for (const auto& r : kResources)
    out.push_back({{"uri", r.uri}, {"name", r.name}, {"description", r.description}, {"mimeType", "application/json"}});
  return out;
}

std::string ToolServer::resource_mime_type(const std::string&) { return "application/json"; }

std::string ToolServer::read_resource(const std::string& uri) const {
  const ResourceSpec* resource = find_resource(uri);
  // The URI is checked before a hub session is sought, so an unknown URI is a protocol error even
  // without a token.
  if (!resource) throw UnknownResource("Unknown resource URI: " + uri);
  auto hub = access_->session_for("");
  if (!hub) return error_text(kResourceTokenMessage);
  try {
    return format_answer(resource->read(*hub));
  } catch (const std::exception& e) {
    log_error("MCP resource '" + uri + "' raised an error: " + escape_control_characters(e.what()));
    return error_text(e.what());
  }
}

}  // namespace qv::mcp
