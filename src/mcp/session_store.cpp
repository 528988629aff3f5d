/*
 * Keeps the HTTP transports' sessions in a map keyed by id under the store mutex, and each session
 * guards its own protocol state, stream and last-use time with a second mutex. Locks are always
 * taken store first, then session: expire_locked, make_room_locked and find take a session's mutex
 * while holding the store's, and the session's own methods take only their own. Every create and
 * find first drops sessions idle past the limit, and create then evicts until there is room. Open
 * streams are counted separately by acquire_stream and release_stream, apart from which session
 * holds them.
 */
#include "mcp/session_store.h"

#include "core/limits.h"
#include "core/text.h"

namespace qv::mcp {

using Clock = std::chrono::steady_clock;

McpSession::McpSession(std::string id, SessionKind kind) : id_(std::move(id)), kind_(kind), last_used_(Clock::now()) {}

std::optional<Json> McpSession::handle(const ProtocolHandler& protocol, const Json& message) {
  // Works on a copy of the state so the session mutex is not held while the request runs, which
  // lets concurrent messages of one session proceed together; the copy is merged back afterwards.
  ProtocolSession state;
  {
    std::lock_guard<std::mutex> lock(mu_);
    state = protocol_;
  }
  auto answer = protocol.handle(message, state);
  std::lock_guard<std::mutex> lock(mu_);
  // Version and client info are taken only when the handled message set a different non-empty
  // version; the initialized flag only ever turns on, so a concurrent copy cannot clear it.
  if (!state.protocol_version.empty() && state.protocol_version != protocol_.protocol_version) {
    protocol_.protocol_version = state.protocol_version;
    protocol_.client_info = state.client_info;
  }
  protocol_.initialized = protocol_.initialized || state.initialized;
  return answer;
}

std::string McpSession::protocol_version() const {
  std::lock_guard<std::mutex> lock(mu_);
  return protocol_.protocol_version;
}

std::shared_ptr<EventQueue> McpSession::stream() const {
  std::lock_guard<std::mutex> lock(mu_);
  return stream_;
}

bool McpSession::attach_stream(std::shared_ptr<EventQueue> queue) {
  std::lock_guard<std::mutex> lock(mu_);
  // A closed stream that has not yet been detached may be replaced; an open one may not.
  if (stream_ && !stream_->closed()) return false;
  stream_ = std::move(queue);
  return true;
}

void McpSession::detach_stream(const std::shared_ptr<EventQueue>& queue) {
  std::lock_guard<std::mutex> lock(mu_);
  // Only the attached stream is cleared, so a late detach from an older stream cannot drop a newer
  // one.
  if (stream_ == queue) stream_.reset();
}

bool looks_like_session_id(const std::string& text) {
  // Upper-case digits are refused, e.g. 32 characters containing one 'A' fail.
  if (text.size() != 32) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

void SessionStore::expire_locked(Clock::time_point now) {
  const auto idle = std::chrono::seconds(limits::kMcpSessionIdleSeconds);
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    auto& s = *it->second;
    bool expired;
    {
      std::lock_guard<std::mutex> lock(s.mu_);
      // A session with an attached stream never expires here, however long it has been idle.
      expired = !s.stream_ && now - s.last_used_ > idle;
    }
    it = expired ? sessions_.erase(it) : std::next(it);
  }
}

// Drops the least recently used session that has no open stream.
void SessionStore::make_room_locked() {
  while (sessions_.size() >= limits::kMcpMaxSessions) {
    auto oldest = sessions_.end();
    Clock::time_point oldest_use = Clock::time_point::max();
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
      std::lock_guard<std::mutex> lock(it->second->mu_);
      // Ties keep the first session in id order, because only a strictly earlier time replaces the
      // candidate.
      if (!it->second->stream_ && it->second->last_used_ < oldest_use) {
        oldest = it;
        oldest_use = it->second->last_used_;
      }
    }
    if (oldest == sessions_.end()) return;  // every session streams: the stream limit bounds them
    sessions_.erase(oldest);
  }
}

std::shared_ptr<McpSession> SessionStore::create(SessionKind kind) {
  std::lock_guard<std::mutex> lock(mu_);
  expire_locked(Clock::now());
  make_room_locked();
  std::string id;
  // Draws again in the rare case that the id is already taken.
  do id = uuid4_hex();
  while (sessions_.count(id));
  auto session = std::make_shared<McpSession>(id, kind);
  sessions_[id] = session;
  return session;
}

std::shared_ptr<McpSession> SessionStore::find(const std::string& id, SessionKind kind) {
  std::lock_guard<std::mutex> lock(mu_);
  auto now = Clock::now();
  expire_locked(now);
  auto it = sessions_.find(id);
  // A session of the other kind is reported as unknown.
  if (it == sessions_.end() || it->second->kind() != kind) return nullptr;
  std::lock_guard<std::mutex> session_lock(it->second->mu_);
  it->second->last_used_ = now;
  return it->second;
}

bool SessionStore::remove(const std::string& id) {
  std::shared_ptr<McpSession> session;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return false;
    session = it->second;
    sessions_.erase(it);
  }
  // The stream is closed after the store lock is released; stream() takes only the session mutex.
  if (auto stream = session->stream()) stream->close();
  return true;
}

void SessionStore::close_all() {
  std::map<std::string, std::shared_ptr<McpSession>> all;
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    // Copies the map so streams are closed without holding the store lock; the sessions stay in
    // the store.
    all = sessions_;
  }
  for (const auto& [id, session] : all)
    if (auto stream = session->stream()) stream->close();
}

size_t SessionStore::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return sessions_.size();
}

bool SessionStore::acquire_stream() {
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_ || open_streams_ >= limits::kMcpMaxOpenStreams) return false;
  ++open_streams_;
  return true;
}

void SessionStore::release_stream() {
  std::lock_guard<std::mutex> lock(mu_);
  // Floors at zero, so an unmatched release cannot wrap the count.
  if (open_streams_ > 0) --open_streams_;
}

}  // namespace qv::mcp
