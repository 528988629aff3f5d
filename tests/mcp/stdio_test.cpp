// The stdio transport: line framing, parse errors, batches, blank and long
// lines; and the quorvia-mcp program, whose standard output carries protocol
// messages only while its logs go to standard error.
#include <gtest/gtest.h>

#include <cstdio>

#include "app/temp_dir.h"
#include "core/limits.h"
#include "core/text.h"
#include "mcp/stdio_transport.h"
#include "mcp_fixture.h"
#include "support/process.h"
#include "support/sandbox_process.h"

namespace qv::test {
namespace {

// Feeds `input` to run_stdio and returns the output lines.
std::vector<std::string> serve(McpFixture& f, const std::string& input) {
  // run_stdio reads and writes FILE streams, so the input goes through a temporary file that must
  // be rewound before the call; without the rewind the transport would start at end of file and
  // read nothing.
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  std::fwrite(input.data(), 1, input.size(), in);
  std::rewind(in);
  // The transport must return 0 once the input is drained. Its answers land in out, which is
  // rewound and then read back in 4096-byte chunks.
  EXPECT_EQ(mcp::run_stdio(*f.protocol, in, out), 0);
  std::rewind(out);
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) text.append(buf, n);
  std::fclose(in);
  std::fclose(out);
  // Splitting on '\n' leaves an empty last element when the text ends with a line feed, e.g.
  // "a\nb\n" gives "a", "b", "". The check below demands that ending, and the pop removes the
  // empty element so callers see only answer lines.
  auto lines = split(text, '\n');
  EXPECT_TRUE(!lines.empty() && lines.back().empty()) << "the output ends with a line feed";
  if (!lines.empty()) lines.pop_back();
  return lines;
}

TEST(McpStdio, OneAnswerPerRequestLine) {
  McpFixture f;
  // The input holds an initialize line, then an empty line and a whitespace-only line ending in
  // CRLF (neither may produce an answer). Then come a notification, a line of malformed JSON, a
  // batch ending in CRLF, and a final request with no trailing line feed.
  const std::string input =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{}}})"
      "\n\n   \r\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n{not json\n"
      R"([{"jsonrpc":"2.0","id":2,"method":"ping"},{"jsonrpc":"2.0","method":"notifications/x"},{"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"get_pipeline","arguments":{"pipeline_id":"7f3c1a20-crm-0001"}}}])"
      "\r\n"
      R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"list_groups","arguments":{"pipeline_id":"Ω"}}})";
  auto lines = serve(f, input);
  // There are four answers: initialize, the parse error, the batch and the last request. The blank
  // lines and the lone notification add none.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(Json::parse(lines[0])["result"]["protocolVersion"], "2025-06-18");
  Json parse_error = Json::parse(lines[1]);
  // -32700 is the JSON-RPC parse-error code. The id is null because no id could be read from a
  // line that does not parse.
  EXPECT_EQ(parse_error["error"]["code"], -32700);
  EXPECT_EQ(parse_error["id"], nullptr);
  Json batch = Json::parse(lines[2]);
  ASSERT_TRUE(batch.is_array());
  // The batch has three members but only two answers, because the notification inside it is
  // answered by nothing. The tools/call answer is a tool result whose isError is false.
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[0]["id"], 2);
  EXPECT_EQ(batch[1]["result"]["isError"], false);
  // The last line had no line feed; non-ASCII text stays UTF-8 on the wire.
  EXPECT_NE(lines[3].find("/pipelines/%CE%A9/config/groups"), std::string::npos) << lines[3];
  EXPECT_NE(lines[3].find("Pipeline with id Ω not found"), std::string::npos) << lines[3];
  // Each answer must be a single line; a line feed inside one would make a line-framed client read
  // it as two messages.
  for (const auto& line : lines) EXPECT_EQ(line.find('\n'), std::string::npos);
}

TEST(McpStdio, ALineOverTheLimitIsRefusedAndTheNextServed) {
  McpFixture f;
  // kMcpMessageMaxBytes + 10 puts the first line just over the limit. It is answered with -32600
  // (invalid request) instead of ending the session, and reading resumes at the next line, so the
  // ping with id 9 is still answered.
  std::string big(limits::kMcpMessageMaxBytes + 10, 'x');
  auto lines = serve(f, big + "\n" + R"({"jsonrpc":"2.0","id":9,"method":"ping"})" + "\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Json::parse(lines[0])["error"]["code"], -32600);
  EXPECT_EQ(Json::parse(lines[1])["id"], 9);
}

// The program as an assistant client starts it: the operator's login comes
// from the token file; every standard-output line is a protocol message.
TEST(McpStdio, ProgramAnswersOnStandardOutputOnly) {
  SandboxProcess hub;
  TempDir root;
  // The token file goes under the temporary directory later passed as QUORVIA_HOME, with the
  // sandbox login token on its first line and the hub URL on its second.
  write_file((root.path() / ".quorvia_mcp_token").string(), hub.login_token() + "\n" + hub.base_url() + "\n");
  std::string input;
  // Each message is dumped on one line with a trailing line feed. The initialized notification
  // gets no answer, so three answer lines are expected.
  for (const Json& m : std::vector<Json>{
           {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
            {"params", {{"protocolVersion", "2025-03-26"}, {"capabilities", Json::object()}}}},
           {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}},
           {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/call"},
            {"params", {{"name", "get_pipeline_status"}, {"arguments", {{"pipeline_id", kCrm}}}}}},
           {{"jsonrpc", "2.0"}, {"id", 3}, {"method", "resources/read"}, {"params", {{"uri", "quorvia://pipelines"}}}}})
    input += m.dump() + "\n";
  // VANTOR_URL is set to port 1 of the local host, where no hub is expected to listen, so correct
  // answers show that the URL from the token file is used. LOG_LEVEL DEBUG makes sure logs are
  // written, so a clean standard output shows they are routed to standard error.
  auto result = run_command({std::string(QV_BIN_DIR) + "/quorvia-mcp", "--transport", "stdio"}, input,
                            {{"QUORVIA_HOME", root.str()}, {"VANTOR_URL", "http://127.0.0.1:1"}, {"LOG_LEVEL", "DEBUG"}},
                            "", std::chrono::seconds(30));
  EXPECT_EQ(result.exit_code, 0) << result.err;
  auto lines = split(result.out, '\n');
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "");
  lines.pop_back();
  ASSERT_EQ(lines.size(), 3u) << result.out;
  for (const auto& line : lines) EXPECT_EQ(Json::parse(line)["jsonrpc"], "2.0") << line;
  // A tool result carries its answer as a JSON string in content[0].text, so it is parsed twice. A
  // total of 1 matches the single entity seeded for kCrm.
  Json status = Json::parse(Json::parse(lines[1])["result"]["content"][0]["text"].get<std::string>());
  EXPECT_EQ(status["pipeline_id"], kCrm);
  EXPECT_EQ(status["total_entities"], 1);
  // resources/read puts its answer in contents[0].text, also a JSON string: an array of pipelines
  // whose first element is kCrm.
  EXPECT_EQ(Json::parse(Json::parse(lines[2])["result"]["contents"][0]["text"].get<std::string>())[0]["pipelineId"],
            kCrm);
  // The logs (and the hub client's request dumps) went to standard error.
  EXPECT_NE(result.err.find("Looking for token file at: " + root.str()), std::string::npos) << result.err;
  // "entities-status" appears in standard error because the hub client's request for
  // get_pipeline_status was dumped there, not on standard output.
  EXPECT_NE(result.err.find("entities-status"), std::string::npos);
}

TEST(McpStdio, ProgramRefusesAnUnknownTransport) {
  // An unknown transport value makes the program exit with 2, print its usage to standard error
  // and write nothing to standard output.
  auto result = run_command({std::string(QV_BIN_DIR) + "/quorvia-mcp", "--transport", "carrier-pigeon"});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_NE(result.err.find("usage: quorvia-mcp"), std::string::npos) << result.err;
  EXPECT_EQ(result.out, "");
}

}  // namespace
}  // namespace qv::test
