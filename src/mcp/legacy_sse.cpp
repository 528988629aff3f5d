// The legacy SSE transport: GET /mcp/sse opens an event stream whose first
// event ("endpoint") names where the client posts its messages,
// /mcp/messages/?session_id=...; each posted message is accepted with 202
// and answered on the stream as a "message" event. The session ends with
// its stream.
#include <httplib.h>

#include "log/log.h"
#include "mcp/http_transports.h"

namespace qv::mcp {
namespace {

constexpr const char* kMessagePath = "/mcp/messages/";

void plain(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text, "text/plain; charset=utf-8");
}

}  // namespace

void McpHttpTransports::open_legacy_stream(const httplib::Request&, httplib::Response& res) {
  if (!sessions_->acquire_stream()) return plain(res, 503, "Too many open event streams");
  auto session = sessions_->create(SessionKind::LegacySse);
  auto queue = std::make_shared<EventQueue>();
  session->attach_stream(queue);
  queue->push(sse_event("endpoint", std::string(kMessagePath) + "?session_id=" + session->id()));
  std::weak_ptr<SessionStore> store = sessions_;
  serve_event_stream(res, queue, [session, queue, store] {
    session->detach_stream(queue);
    if (auto s = store.lock()) {
      s->remove(session->id());
      s->release_stream();
    }
  });
}

void McpHttpTransports::post_legacy_message(const httplib::Request& req, httplib::Response& res) {
  if (!req.has_param("session_id")) return plain(res, 400, "session_id is required");
  const std::string id = req.get_param_value("session_id");
  if (!looks_like_session_id(id)) return plain(res, 400, "Invalid session ID");
  auto session = sessions_->find(id, SessionKind::LegacySse);
  auto queue = session ? session->stream() : nullptr;
  if (!queue) return plain(res, 404, "Could not find session");
  IncomingBody body;
  try {
    body = parse_body(req.body);
  } catch (const RpcError& e) {
    queue->push(sse_event("message", message_text(error_message(nullptr, e))));
    return plain(res, 400, "Could not parse message");
  }
  Json answers = Json::array();
  for (const auto& m : body.messages)
    if (auto answer = session->handle(protocol_, m)) answers.push_back(std::move(*answer));
  if (!answers.empty())
    queue->push(sse_event("message", message_text(body.batch ? answers : answers.front())));
  plain(res, 202, "Accepted");
}

}  // namespace qv::mcp
