// Sessions of the HTTP transports. A Streamable HTTP session lives from its
// initialize request until the client deletes it or it stays idle for
// limits::kMcpSessionIdleSeconds; a legacy SSE session lives as long as its
// event stream. At most limits::kMcpMaxSessions are kept (the least recently
// used idle one makes room) and at most limits::kMcpMaxOpenStreams streams
// are open at once. Session ids are 32 random hexadecimal digits.
// Thread-safe.
#pragma once
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "mcp/event_stream.h"
#include "mcp/protocol.h"

namespace qv::mcp {

enum class SessionKind { Streamable, LegacySse };

class McpSession {
 public:
  McpSession(std::string id, SessionKind kind);

  const std::string& id() const { return id_; }
  SessionKind kind() const { return kind_; }

  // Handles one message with this session's protocol state; concurrent
  // calls of one session run side by side.
  std::optional<Json> handle(const ProtocolHandler& protocol, const Json& message);
  std::string protocol_version() const;

  // The open event stream, if any (set and cleared by the transports).
  std::shared_ptr<EventQueue> stream() const;
  // Attaches a new stream; false when one is open already.
  bool attach_stream(std::shared_ptr<EventQueue> queue);
  void detach_stream(const std::shared_ptr<EventQueue>& queue);

 private:
  friend class SessionStore;
  const std::string id_;
  const SessionKind kind_;
  mutable std::mutex mu_;
  ProtocolSession protocol_;
  std::shared_ptr<EventQueue> stream_;
  std::chrono::steady_clock::time_point last_used_;
};

class SessionStore {
 public:
  std::shared_ptr<McpSession> create(SessionKind kind);
  // The session of that id and kind, marked as used; null when unknown.
  std::shared_ptr<McpSession> find(const std::string& id, SessionKind kind);
  // Forgets the session and closes its stream; false when unknown.
  bool remove(const std::string& id);
  // Closes every stream and refuses new ones (the server is stopping).
  void close_all();
  size_t size() const;

  // A place for one more open stream; false when the limit is reached or
  // the store is closed. Every true is paired with release_stream().
  bool acquire_stream();
  void release_stream();

 private:
  void expire_locked(std::chrono::steady_clock::time_point now);
  void make_room_locked();

  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<McpSession>> sessions_;
  size_t open_streams_ = 0;
  bool closed_ = false;
};

// True for text that may be a session id (32 lower-case hexadecimal digits).
bool looks_like_session_id(const std::string& text);

}  // namespace qv::mcp
