/*
 * Turns each parsed JSON-RPC message into at most one answer: handle classifies it with
 * read_message, ignores responses, records notifications/initialized in the caller's
 * ProtocolSession, and sends requests through dispatch to the per-method handlers. Handlers report
 * bad input by throwing RpcError, which handle turns into an error answer carrying the request id,
 * while any other std::exception is logged and answered as an internal error. Tool and resource
 * work is passed to the ToolServer held by reference, so that server must outlive the handler.
 * initialize is the only method that writes the session's protocol version and client info.
 */
#include "mcp/protocol.h"

#include "log/log.h"

namespace qv::mcp {
namespace {

// Lets a request leave out params: null becomes a reference to a static empty object, so lookups
// still work and the returned reference stays valid; arrays and scalars are refused as invalid
// params.
const Json& params_object(const Json& params) {
  static const Json empty = Json::object();
  if (params.is_null()) return empty;
  if (!params.is_object()) throw RpcError(rpc_code::kInvalidParams, "Invalid params: expected an object");
  return params;
}

// A missing key and a non-string value give the same invalid-params error naming the key; an empty
// string is accepted.
std::string required_string(const Json& params, const char* name) {
  auto it = params.find(name);
  if (it == params.end() || !it->is_string())
    throw RpcError(rpc_code::kInvalidParams, std::string("Invalid params: '") + name + "' must be a string");
  return it->get<std::string>();
}

// One page holds every item: a cursor can only come from another server.
void refuse_cursor(const Json& params) {
  // A cursor of null counts as absent, so clients that send cursor: null still get the full list.
  if (params.contains("cursor") && !params["cursor"].is_null())
    throw RpcError(rpc_code::kInvalidParams, "Invalid params: unknown cursor");
}

}  // namespace

const std::vector<std::string>& supported_protocol_versions() {
  static const std::vector<std::string> versions = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};
  return versions;
}

bool is_supported_protocol_version(const std::string& version) {
  for (const auto& v : supported_protocol_versions())
    if (v == version) return true;
  return false;
}

std::string negotiate_protocol_version(const std::string& requested) {
  // Example: a client asking for a version outside the list gets the first entry of
  // supported_protocol_versions(), while a listed version is echoed back unchanged.
  return is_supported_protocol_version(requested) ? requested : supported_protocol_versions().front();
}

ProtocolHandler::ProtocolHandler(const ToolServer& tools) : tools_(tools) {}

bool ProtocolHandler::is_initialize(const Json& message) {
  // Works on raw JSON rather than a parsed RpcMessage, so a transport can spot initialize before
  // choosing a session; without an id the message is a notification and does not count.
  return message.is_object() && message.contains("id") && message.value("method", Json()) == "initialize";
}

std::optional<Json> ProtocolHandler::handle(const Json& value, ProtocolSession& session) const {
  Json id;
  RpcMessage message;
  try {
    // read_message may fill `id` before it throws, so the error answer carries whatever id it
    // stored.
    message = read_message(value, &id);
  } catch (const RpcError& e) {
    return error_message(id, e);
  }
  if (message.kind == RpcMessage::Kind::Response) return std::nullopt;  // we send no requests
  if (message.kind == RpcMessage::Kind::Notification) {
    if (message.method == "notifications/initialized") session.initialized = true;
    return std::nullopt;  // cancellations and others need no answer
  }
  try {
    // Only errors thrown from here get the request's id; RpcError keeps its own code, and any
    // other std::exception is logged with control characters escaped and answered as an internal
    // error that includes its what() text.
    return result_message(message.id, dispatch(message, session));
  } catch (const RpcError& e) {
    return error_message(message.id, e);
  } catch (const std::exception& e) {
    log_error("MCP request '" + escape_control_characters(message.method) + "' failed: " +
              escape_control_characters(e.what()));
    return error_message(message.id, rpc_code::kInternalError, std::string("Internal error: ") + e.what());
  }
}

// Methods match by exact name; the list methods refuse cursors because every item fits in one
// page, and resource templates are always an empty list.
Json ProtocolHandler::dispatch(const RpcMessage& m, ProtocolSession& session) const {
  const std::string& method = m.method;
  if (method == "initialize") return initialize(m.params, session);
  if (method == "ping") return Json::object();
  if (method == "tools/list") {
    refuse_cursor(params_object(m.params));
    return Json{{"tools", tools_.list_tools()}};
  }
  if (method == "tools/call") return call_tool(m.params);
  if (method == "resources/list") {
    refuse_cursor(params_object(m.params));
    return Json{{"resources", tools_.list_resources()}};
  }
  if (method == "resources/templates/list") {
    refuse_cursor(params_object(m.params));
    return Json{{"resourceTemplates", Json::array()}};
  }
  if (method == "resources/read") return read_resource(m.params);
  throw RpcError(rpc_code::kMethodNotFound, "Method not found: " + method);
}

Json ProtocolHandler::initialize(const Json& raw, ProtocolSession& session) const {
  const Json& params = params_object(raw);
  std::string requested = required_string(params, "protocolVersion");
  // An unsupported requested version does not fail: the session takes the negotiated one, and the
  // answer tells the client which one it got.
  session.protocol_version = negotiate_protocol_version(requested);
  session.client_info = params.value("clientInfo", Json(nullptr));
  return Json{{"protocolVersion", session.protocol_version},
              {"capabilities",
               {{"tools", {{"listChanged", false}}}, {"resources", {{"subscribe", false}, {"listChanged", false}}}}},
              {"serverInfo", {{"name", kServerName}, {"version", kServerVersion}}},
              {"instructions",
               "Tools and resources of a Quorvia hub (Vantor): pipelines, agents, discovery, entities, "
               "synchronisation, maintenance, settings, notifications, mapping functions and metrics. Calls use "
               "the operator's login to the Automator unless a 'token' argument is given."}};
}

Json ProtocolHandler::call_tool(const Json& raw) const {
  const Json& params = params_object(raw);
  std::string name = required_string(params, "name");
  // arguments may be absent or null and is then passed on as null; any other non-object is an
  // invalid-params error.
  Json arguments = params.value("arguments", Json(nullptr));
  if (!arguments.is_null() && !arguments.is_object())
    throw RpcError(rpc_code::kInvalidParams, "Invalid params: 'arguments' must be an object");
  ToolResult result;
  try {
    result = tools_.call_tool(name, arguments);
  } catch (const UnknownTool& e) {
    throw RpcError(rpc_code::kInvalidParams, e.what());
  }
  // The tool's text is wrapped as a single text content item.
  return Json{{"content", Json::array({{{"type", "text"}, {"text", result.text}}})}, {"isError", result.is_error}};
}

Json ProtocolHandler::read_resource(const Json& raw) const {
  const Json& params = params_object(raw);
  std::string uri = required_string(params, "uri");
  std::string text;
  try {
    text = tools_.read_resource(uri);
  } catch (const UnknownResource& e) {
    // An unknown URI gets the resource-not-found code, with the URI in the error data.
    throw RpcError(rpc_code::kResourceNotFound, e.what(), Json{{"uri", uri}});
  }
  return Json{{"contents", Json::array({{{"uri", uri}, {"mimeType", ToolServer::resource_mime_type(uri)},
                                         {"text", text}}})}};
}

}  // namespace qv::mcp
