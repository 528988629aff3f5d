// The Streamable HTTP transport at /mcp: a POST carries one message or a
// batch and is answered with JSON (202 without a body when it held no
// request); initialize opens a session named in the Mcp-Session-Id header,
// which every later request must carry; GET opens the session's event stream
// for messages from the server; DELETE ends the session.
#include <httplib.h>

#include "core/text.h"
#include "log/log.h"
#include "mcp/http_transports.h"

namespace qv::mcp {
namespace {

constexpr const char* kSessionHeader = "Mcp-Session-Id";
constexpr const char* kVersionHeader = "MCP-Protocol-Version";

// A transport-level refusal: the status and a JSON-RPC error without an id.
void refuse(httplib::Response& res, int status, const std::string& message, int code = -32000) {
  res.status = status;
  res.set_content(message_text(error_message(nullptr, code, message)), "application/json");
}

bool accepts(const httplib::Request& req, const std::string& type) {
  if (!req.has_header("Accept")) return true;
  std::string accept = to_lower(req.get_header_value("Accept"));
  std::string family = type.substr(0, type.find('/')) + "/*";
  return accept.find(type) != std::string::npos || accept.find(family) != std::string::npos ||
         accept.find("*/*") != std::string::npos;
}

bool is_json_body(const httplib::Request& req) {
  // Case-insensitive prefix match after trimming, so parameters such as '; charset=utf-8' are
  // allowed.
  return starts_with_ci(trim(req.get_header_value("Content-Type")), "application/json");
}

}  // namespace

void McpHttpTransports::post_message(const httplib::Request& req, httplib::Response& res) {
  // The checks run in this order, so a request wrong in several ways gets the first status: 415,
  // then 406, then 400 for an unparseable body.
  if (!is_json_body(req)) return refuse(res, 415, "Unsupported Media Type: Content-Type must be application/json");
  if (!accepts(req, "application/json"))
    return refuse(res, 406, "Not Acceptable: the client must accept application/json");
  IncomingBody body;
  try {
    body = parse_body(req.body);
  } catch (const RpcError& e) {
    res.status = 400;
    res.set_content(message_text(error_message(nullptr, e)), "application/json");
    return;
  }
  bool initialize = false;
  // initialize is searched for across the whole batch so it cannot slip through inside one.
  for (const auto& m : body.messages) initialize = initialize || ProtocolHandler::is_initialize(m);

  std::shared_ptr<McpSession> session;
  if (initialize) {
    if (body.messages.size() > 1)
      return refuse(res, 400, "Invalid Request: initialize must be sent alone", rpc_code::kInvalidRequest);
    // The session must exist before the message is handled, because handling stores the agreed
    // version in it.
    session = sessions_->create(SessionKind::Streamable);
  } else {
    if (!req.has_header(kSessionHeader)) return refuse(res, 400, "Bad Request: Mcp-Session-Id header is required");
    // find also drops idle sessions and refreshes this session's last-use time.
    session = sessions_->find(req.get_header_value(kSessionHeader), SessionKind::Streamable);
    if (!session) return refuse(res, 404, "Session not found", -32001);
    // The version header is optional, but when present it must be one this server speaks.
    if (req.has_header(kVersionHeader) && !is_supported_protocol_version(req.get_header_value(kVersionHeader)))
      return refuse(res, 400, "Bad Request: unsupported protocol version " +
                                  escape_control_characters(req.get_header_value(kVersionHeader)));
  }

  Json answers = Json::array();
  for (const auto& m : body.messages)
    if (auto answer = session->handle(protocol_, m)) answers.push_back(std::move(*answer));
  if (initialize) {
    // A refused initialize opens no session.
    if (!answers.empty() && answers.front().contains("error"))
      sessions_->remove(session->id());
    else
      res.set_header(kSessionHeader, session->id());
  }
  // The body held only notifications or responses: 202 with no body.
  if (answers.empty()) {
    res.status = 202;
    return;
  }
  res.status = 200;
  res.set_content(message_text(body.batch ? answers : answers.front()), "application/json");
}

void McpHttpTransports::open_stream(const httplib::Request& req, httplib::Response& res) {
  if (!accepts(req, "text/event-stream"))
    return refuse(res, 406, "Not Acceptable: the client must accept text/event-stream");
  if (!req.has_header(kSessionHeader)) return refuse(res, 400, "Bad Request: Mcp-Session-Id header is required");
  auto session = sessions_->find(req.get_header_value(kSessionHeader), SessionKind::Streamable);
  if (!session) return refuse(res, 404, "Session not found", -32001);
  // A stream slot is taken before attaching; on conflict it is given back, so acquire and release
  // stay paired.
  if (!sessions_->acquire_stream()) return refuse(res, 503, "Too many open event streams");
  auto queue = std::make_shared<EventQueue>();
  if (!session->attach_stream(queue)) {
    sessions_->release_stream();
    return refuse(res, 409, "Conflict: the session already has an open event stream");
  }
  res.set_header(kSessionHeader, session->id());
  // The closure holds only a weak reference to the store, so it does not keep the store alive, and
  // it undoes both the attach and the slot.
  std::weak_ptr<SessionStore> store = sessions_;
  serve_event_stream(res, queue, [session, queue, store] {
    session->detach_stream(queue);
    if (auto s = store.lock()) s->release_stream();
  });
}

void McpHttpTransports::delete_session(const httplib::Request& req, httplib::Response& res) {
  if (!req.has_header(kSessionHeader)) return refuse(res, 400, "Bad Request: Mcp-Session-Id header is required");
  // Calling find first limits deletion to Streamable sessions: a session of the other kind gets
  // 404.
  if (!sessions_->find(req.get_header_value(kSessionHeader), SessionKind::Streamable) ||
      !sessions_->remove(req.get_header_value(kSessionHeader)))
    return refuse(res, 404, "Session not found", -32001);
  res.status = 200;
}

}  // namespace qv::mcp
