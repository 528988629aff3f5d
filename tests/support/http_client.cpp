/*
 * Sends one HTTP/1.1 request per call over a fresh TCP connection and reads the reply until the
 * server closes it. http_request parses the URL, connects to the first reachable address and
 * writes the request. It then splits the reply into status line, headers and body, decoding
 * chunked bodies with decode_chunked. Resolve, connect and incomplete-reply failures come back in
 * HttpResponse::error with status 0, while a non-http URL throws. http_json adds the JSON content
 * type and the serialised body.
 */
#include "support/http_client.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace qv::test {
namespace {

struct Url {
  std::string host;
  std::string port = "80";
  std::string target = "/";
};

Url parse_url(const std::string& url) {
  const std::string scheme = "http://";
  if (url.rfind(scheme, 0) != 0) throw std::invalid_argument("only http:// URLs: " + url);
  Url u;
  std::string rest = url.substr(scheme.size());
  size_t slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  if (slash != std::string::npos) u.target = rest.substr(slash);
  size_t colon = authority.rfind(':');
  if (colon != std::string::npos) {
    u.host = authority.substr(0, colon);
    u.port = authority.substr(colon + 1);
  } else {
    u.host = authority;
  }
  return u;
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Each chunk is a hex size line, CRLF, the data and another CRLF, and a size of 0 ends the body.
// Returns false when the input runs out first. Example: "5\r\nhello\r\n0\r\n\r\n" appends hello
// and returns true.
bool decode_chunked(const std::string& in, std::string& out) {
  size_t pos = 0;
  for (;;) {
    size_t eol = in.find("\r\n", pos);
    if (eol == std::string::npos) return false;
    size_t size = std::stoul(in.substr(pos, eol - pos), nullptr, 16);
    pos = eol + 2;
    if (size == 0) return true;
    if (pos + size > in.size()) return false;
    out.append(in, pos, size);
    pos += size + 2;
  }
}

}  // namespace

qv::Json HttpResponse::json() const { return qv::Json::parse(body); }

HttpResponse http_request(const std::string& method, const std::string& url,
                          const std::string& body, const HeaderList& headers) {
  HttpResponse res;
  Url u = parse_url(url);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(u.host.c_str(), u.port.c_str(), &hints, &found) != 0 || !found) {
    res.error = "cannot resolve " + u.host;
    return res;
  }
  int fd = -1;
  // Keeps the first address whose socket connects; if every address fails, fd stays -1 and errno
  // holds the last failure.
  for (addrinfo* a = found; a; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
    close(fd);
    fd = -1;
  }
  freeaddrinfo(found);
  if (fd < 0) {
    res.error = std::string("connection failed: ") + std::strerror(errno);
    return res;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // A 120-second receive timeout keeps a silent server from blocking the read loop forever.
  timeval tv{120, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

  // Connection: close makes the server end the stream after replying, which is how the read loop
  // below knows the reply is complete.
  std::string req = method + " " + u.target + " HTTP/1.1\r\nHost: " + u.host + ":" + u.port +
                    "\r\nConnection: close\r\nAccept-Encoding: identity\r\n";
  bool has_length = false;
  for (const auto& [k, v] : headers) {
    req += k + ": " + v + "\r\n";
    // The name is compared case-insensitively, so a caller's own Content-Length replaces the
    // automatic one.
    has_length = has_length || lower(k) == "content-length";
  }
  if (!has_length && (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH"))
    req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n";
  req += body;
  size_t sent = 0;
  while (sent < req.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE; even after a
    // failed send, whatever reply arrived is still read.
    ssize_t w = send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    sent += static_cast<size_t>(w);
  }
  std::string raw;
  char buf[65536];
  for (;;) {
    ssize_t r = recv(fd, buf, sizeof buf, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    raw.append(buf, static_cast<size_t>(r));
  }
  close(fd);

  size_t head_end = raw.find("\r\n\r\n");
  if (raw.empty() || head_end == std::string::npos) {
    res.error = raw.empty() ? "empty reply from server" : "incomplete reply from server";
    return res;
  }
  std::string head = raw.substr(0, head_end);
  size_t line_end = head.find("\r\n");
  std::string status_line = head.substr(0, line_end);
  size_t sp = status_line.find(' ');
  res.status = sp == std::string::npos ? 0 : std::atoi(status_line.c_str() + sp + 1);
  size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    size_t eol = head.find("\r\n", pos);
    if (eol == std::string::npos) eol = head.size();
    std::string line = head.substr(pos, eol - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      // Names are stored lower-case, and a repeated header keeps only its last value.
      res.headers[lower(line.substr(0, colon))] = value;
    }
    pos = eol + 2;
  }
  std::string payload = raw.substr(head_end + 4);
  auto te = res.headers.find("transfer-encoding");
  if (te != res.headers.end() && lower(te->second).find("chunked") != std::string::npos) {
    if (!decode_chunked(payload, res.body)) res.error = "truncated chunked body";
  } else {
    res.body = payload;
    auto it = res.headers.find("content-length");
    // Without chunking, any difference between Content-Length and the bytes received is reported,
    // and the body is kept as received.
    if (it != res.headers.end() && std::stoul(it->second) != payload.size())
      res.error = "body shorter than Content-Length";
  }
  return res;
}

HttpResponse http_json(const std::string& method, const std::string& url, const qv::Json& body,
                       const HeaderList& headers) {
  HeaderList all = headers;
  all.emplace_back("Content-Type", "application/json");
  return http_request(method, url, body.is_null() ? "" : body.dump(), all);
}

}  // namespace qv::test
