/*
 * Validates JSON-RPC 2.0 messages and builds the answers. parse_body turns text into one message
 * or a batch. read_message classifies each message as a request, notification or response,
 * throwing RpcError with a code that error_message turns into the error answer.
 */
#include "mcp/json_rpc.h"

namespace qv::mcp {
namespace {

// Only strings and integers qualify, so an id of 1.5, true or null is unusable.
bool usable_id(const Json& id) { return id.is_string() || id.is_number_integer() || id.is_number_unsigned(); }

}  // namespace

RpcMessage read_message(const Json& value, Json* id_of_invalid) {
  // Reset first, so a message rejected before its id is read leaves the caller with null.
  if (id_of_invalid) *id_of_invalid = nullptr;
  if (!value.is_object()) throw RpcError(rpc_code::kInvalidRequest, "Invalid Request: a message must be an object");
  // The id is captured before the version check, so a message with a wrong jsonrpc still gets its
  // own id in the error answer.
  if (value.contains("id") && usable_id(value["id"]) && id_of_invalid) *id_of_invalid = value["id"];
  auto version = value.find("jsonrpc");
  if (version == value.end() || *version != "2.0")
    throw RpcError(rpc_code::kInvalidRequest, "Invalid Request: jsonrpc must be \"2.0\"");

  RpcMessage message;
  auto params = value.find("params");
  if (params != value.end()) {
    if (!params->is_object() && !params->is_array())
      throw RpcError(rpc_code::kInvalidRequest, "Invalid Request: params must be an object or an array");
    message.params = *params;
  }
  auto method = value.find("method");
  auto id = value.find("id");
  // A method decides the kind before result or error are looked at, so a message with both method
  // and result is read as a request or notification.
  if (method != value.end()) {
    if (!method->is_string()) throw RpcError(rpc_code::kInvalidRequest, "Invalid Request: method must be a string");
    message.method = method->get<std::string>();
    // Only an absent id makes a notification. An "id": null is present but unusable, so it throws.
    if (id == value.end()) {
      message.kind = RpcMessage::Kind::Notification;
      return message;
    }
    if (!usable_id(*id))
      throw RpcError(rpc_code::kInvalidRequest, "Invalid Request: id must be a string or an integer");
    message.kind = RpcMessage::Kind::Request;
    message.id = *id;
    return message;
  }
  // A response needs an id key plus result or error. Its id is taken without the usable_id check.
  if (id != value.end() && (value.contains("result") || value.contains("error"))) {
    message.kind = RpcMessage::Kind::Response;
    message.id = *id;
    return message;
  }
  throw RpcError(rpc_code::kInvalidRequest, "Invalid Request: neither a request, a notification nor a response");
}

IncomingBody parse_body(std::string_view text) {
  Json value;
  try {
    value = parse_json(text);
  } catch (const JsonParseError& e) {
    throw RpcError(rpc_code::kParseError, std::string("Parse error: ") + e.what());
  }
  IncomingBody body;
  if (value.is_array()) {
    // Only an empty array is refused here. Non-object members of a batch are kept and rejected
    // later by read_message.
    if (value.empty()) throw RpcError(rpc_code::kInvalidRequest, "Invalid Request: empty batch");
    body.batch = true;
    for (auto& item : value) body.messages.push_back(std::move(item));
  } else {
    body.messages.push_back(std::move(value));
  }
  return body;
}

Json result_message(const Json& id, Json result) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

Json error_message(const Json& id, int code, const std::string& message, const Json& data) {
  Json error{{"code", code}, {"message", message}};
  // A null data is left out rather than written as "data": null.
  if (!data.is_null()) error["data"] = data;
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", std::move(error)}};
}

Json error_message(const Json& id, const RpcError& error) { return error_message(id, error.code, error.what(), error.data); }

std::string message_text(const Json& message) { return to_json_text(message); }

}  // namespace qv::mcp
