/*
 * Reads newline-delimited messages from `in`, answers each line through one ProtocolSession that
 * lasts as long as the loop, and writes each answer as one line on `out`.
 */
#include "mcp/stdio_transport.h"

#include <string>

#include "core/limits.h"
#include "core/text.h"
#include "log/log.h"

namespace qv::mcp {
namespace {

// Flushes after each line so the client receives every answer at once.
void write_message(std::FILE* out, const Json& message) {
  std::string line = message_text(message);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

// Reads one line without its end into `line`; false at the end of input.
// `too_long` is set when the line passed the limit (the rest is skipped).
bool read_line(std::FILE* in, std::string& line, bool& too_long) {
  line.clear();
  too_long = false;
  int c;
  bool any = false;
  while ((c = std::fgetc(in)) != EOF) {
    any = true;
    if (c == '\n') return true;
    // Bytes past the limit are read and dropped, so memory stays bounded however long the line is.
    if (line.size() < limits::kMcpMessageMaxBytes)
      line.push_back(static_cast<char>(c));
    else
      too_long = true;
  }
  // A last line with no newline still counts; only a read that gets no byte at all returns false.
  return any;
}

void answer_line(const ProtocolHandler& protocol, ProtocolSession& session, const std::string& line,
                 std::FILE* out) {
  IncomingBody body;
  try {
    body = parse_body(line);
  } catch (const RpcError& e) {
    // An unparseable line is answered with a null id.
    write_message(out, error_message(nullptr, e));
    return;
  }
  Json answers = Json::array();
  for (const auto& message : body.messages)
    if (auto answer = protocol.handle(message, session)) answers.push_back(std::move(*answer));
  if (answers.empty()) return;
  // A batch is answered as an array and a single message as itself; when every message was a
  // notification, nothing is written.
  write_message(out, body.batch ? answers : answers.front());
}

}  // namespace

int run_stdio(const ProtocolHandler& protocol, std::FILE* in, std::FILE* out) {
  ProtocolSession session;
  std::string line;
  bool too_long = false;
  while (read_line(in, line, too_long)) {
    if (too_long) {
      log_warning("MCP message over " + std::to_string(limits::kMcpMessageMaxBytes) + " bytes refused");
      write_message(out, error_message(nullptr, rpc_code::kInvalidRequest, "Invalid Request: message too large"));
      continue;
    }
    // Strips the CR so CRLF input parses.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (trim(line).empty()) continue;
    answer_line(protocol, session, line, out);
  }
  log_info("MCP stdio input ended");
  return 0;
}

}  // namespace qv::mcp
