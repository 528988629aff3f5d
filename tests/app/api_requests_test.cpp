/*
 * Tests the parsing of API request bodies and query values into typed requests. On bad input, each
 * parser throws ValidationFailed carrying a body with a detail list; each entry has a loc, a type
 * and a msg. errors_of catches that and returns the body, or null when nothing was thrown. Run
 * requests accept camelCase and snake_case names, fill in defaults, and take lax forms such as
 * numbers and booleans written as strings. parse_json_body refuses nesting and sizes beyond the
 * limits set in core/limits.h.
 */
#include "app/api_requests.h"

#include <gtest/gtest.h>

#include "core/limits.h"

namespace qv {
namespace {

// Any other exception passes through to the test. A null result from a call that did not throw
// makes the is_object assertion fail.
Json errors_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const ValidationFailed& v) {
    return v.body();
  }
  return nullptr;
}

Json valid_run() {
  // These are the four required fields; every other field takes its default.
  return Json{{"pipelineId", "p1"}, {"sourceSchema", "S"}, {"targetSchema", "T"}, {"yamlFileId", "f"}};
}

TEST(RunRequestValidation, DefaultsAndBothNameForms) {
  RunRequest r = parse_run_request(valid_run());
  EXPECT_EQ(r.chunk_size, 50);
  EXPECT_FALSE(r.skip_errors);
  EXPECT_TRUE(r.auto_schemas);
  EXPECT_FALSE(r.enable_scheduling);
  EXPECT_EQ(r.source_type, "");
  EXPECT_FALSE(r.hub_concurrency.has_value());  // the program's own setting

  // Snake-case names are read the same way as camelCase ones. A null enable_scheduling leaves the
  // field unset rather than false.
  Json snake{{"pipeline_id", "p2"}, {"source_schema", "A"}, {"target_schema", "B"}, {"yaml_file_id", "y"},
             {"chunk_size", 500}, {"skip_errors", true}, {"create_tables", false}, {"auto_schemas", false},
             {"enable_scheduling", nullptr}, {"source_type", "NoSQL"}, {"hub_concurrency", 64}};
  r = parse_run_request(snake);
  EXPECT_EQ(r.hub_concurrency, 64);
  EXPECT_EQ(r.pipeline_id, "p2");
  EXPECT_EQ(r.chunk_size, 500);
  EXPECT_TRUE(r.skip_errors);
  EXPECT_EQ(r.create_tables, false);
  EXPECT_FALSE(r.enable_scheduling.has_value());
  EXPECT_FALSE(r.auto_schemas);
  EXPECT_EQ(r.source_type, "NoSQL");
}

// Each bad field yields exactly one error at ["body", name], using the name as the client wrote
// it. Chunk sizes must be 1 to 500 and hub concurrency 1 to 64. A fractional number is refused
// rather than truncated, and a null string field counts as the wrong type.
TEST(RunRequestValidation, FailuresInStandardForm) {
  struct Case {
    Json body;
    Json loc;
    std::string type;
  };
  auto with = [](const char* key, Json v) {
    Json b = valid_run();
    b[key] = v;
    return b;
  };
  Json missing = valid_run();
  missing.erase("yamlFileId");
  // A body that is not an object gives a single error located at ["body"] alone.
  std::vector<Case> cases = {
      {missing, Json::array({"body", "yamlFileId"}), "missing"},
      {with("chunkSize", 0), Json::array({"body", "chunkSize"}), "greater_than_equal"},
      {with("chunkSize", 501), Json::array({"body", "chunkSize"}), "less_than_equal"},
      {with("chunkSize", "ten"), Json::array({"body", "chunkSize"}), "int_parsing"},
      {with("chunkSize", 2.5), Json::array({"body", "chunkSize"}), "int_from_float"},
      {with("chunk_size", 0), Json::array({"body", "chunk_size"}), "greater_than_equal"},
      {with("hubConcurrency", 0), Json::array({"body", "hubConcurrency"}), "greater_than_equal"},
      {with("hubConcurrency", 65), Json::array({"body", "hubConcurrency"}), "less_than_equal"},
      {with("hubConcurrency", "many"), Json::array({"body", "hubConcurrency"}), "int_parsing"},
      {with("skipErrors", "maybe"), Json::array({"body", "skipErrors"}), "bool_parsing"},
      {with("pipelineId", 12), Json::array({"body", "pipelineId"}), "string_type"},
      {with("pipelineId", nullptr), Json::array({"body", "pipelineId"}), "string_type"},
      {Json::array({1}), Json::array({"body"}), "model_attributes_type"},
  };
  for (const auto& c : cases) {
    Json e = errors_of([&] { parse_run_request(c.body); });
    ASSERT_TRUE(e.is_object()) << c.body.dump();
    ASSERT_EQ(e["detail"].size(), 1u) << e.dump();
    EXPECT_EQ(e["detail"][0]["loc"], c.loc) << e.dump();
    EXPECT_EQ(e["detail"][0]["type"], c.type) << e.dump();
    EXPECT_TRUE(e["detail"][0]["msg"].is_string());
  }
  // Every failing field is listed.
  Json e = errors_of([] { parse_run_request(Json::object()); });
  // An empty object gives four errors, as many as the required fields in valid_run.
  EXPECT_EQ(e["detail"].size(), 4u);
  // Lax forms are accepted.
  RunRequest r = parse_run_request(with("chunkSize", "25"));
  // Strings holding a number or a boolean are converted: "25" becomes 25, "true" becomes true and
  // "8" becomes 8.
  EXPECT_EQ(r.chunk_size, 25);
  r = parse_run_request(with("skipErrors", "true"));
  EXPECT_TRUE(r.skip_errors);
  r = parse_run_request(with("hubConcurrency", "8"));
  EXPECT_EQ(r.hub_concurrency, 8);
}

TEST(LoginRequestValidation, TrimsUrlAndAppliesDefaults) {
  // Spaces and newlines are trimmed from both ends of the URL. SSL and skipping verification
  // default to off, while scheduling and table creation default to on. With baseUrl given in
  // camelCase, the missing password is the only error, so both name forms are read here too.
  LoginRequest l = parse_login_request(Json{{"base_url", "  http://hub:1717 \n"}, {"username", "u"}, {"password", "p"}});
  EXPECT_EQ(l.base_url, "http://hub:1717");
  EXPECT_FALSE(l.use_ssl);
  EXPECT_FALSE(l.skip_verify);
  EXPECT_TRUE(l.enable_scheduling);
  EXPECT_TRUE(l.create_tables);
  Json e = errors_of([] { parse_login_request(Json{{"baseUrl", "x"}, {"username", "u"}}); });
  ASSERT_EQ(e["detail"].size(), 1u);
  EXPECT_EQ(e["detail"][0]["loc"], Json::array({"body", "password"}));
}

TEST(BodyParsing, UnreadableBodies) {
  // Malformed text is reported as json_invalid with a fixed message, while an empty body is
  // reported as missing.
  Json e = errors_of([] { parse_json_body("{not json"); });
  EXPECT_EQ(e["detail"][0]["type"], "json_invalid");
  EXPECT_EQ(e["detail"][0]["msg"], "JSON decode error");
  e = errors_of([] { parse_json_body(""); });
  EXPECT_EQ(e["detail"][0]["type"], "missing");
  EXPECT_EQ(parse_json_body("{\"a\":1}")["a"], 1);
}

TEST(BodyParsing, HostileBodiesAreRefusedWithClearErrors) {
  const std::string depth = std::to_string(limits::kJsonMaxDepth);
  struct Case {
    std::string name;
    std::string body;
    std::string msg;
  };
  // Nesting beyond kJsonMaxDepth is refused with the limit named, even when the brackets never
  // close, so depth is caught while reading. Text that breaks before reaching the limit gets the
  // plain decode error.
  const std::vector<Case> cases = {
      {"60,000 brackets", std::string(60000, '[') + std::string(60000, ']'),
       "JSON decode error: JSON nested deeper than " + depth + " levels"},
      {"one level too deep", std::string(limits::kJsonMaxDepth + 1, '[') + std::string(limits::kJsonMaxDepth + 1, ']'),
       "JSON decode error: JSON nested deeper than " + depth + " levels"},
      {"unclosed brackets", std::string(200000, '['),
       "JSON decode error: JSON nested deeper than " + depth + " levels"},
      {"deep but broken early", "[[[[x", "JSON decode error"},
  };
  for (const auto& c : cases) {
    Json e = errors_of([&] { parse_json_body(c.body); });
    ASSERT_EQ(e["detail"].size(), 1u) << c.name;
    EXPECT_EQ(e["detail"][0]["loc"], Json::array({"body"})) << c.name;
    EXPECT_EQ(e["detail"][0]["type"], "json_invalid") << c.name;
    EXPECT_EQ(e["detail"][0]["msg"], c.msg) << c.name;
  }
  // Exactly kJsonMaxDepth levels is accepted, so the limit itself is allowed.
  EXPECT_NO_THROW(parse_json_body(std::string(limits::kJsonMaxDepth, '[') + std::string(limits::kJsonMaxDepth, ']')));
  // Over the JSON limit: refused as too large, whatever it holds.
  std::string big = "{\"username\": \"" + std::string(limits::kJsonBodyMaxBytes, 'u') + "\"}";
  // The body is kJsonBodyMaxBytes of letters plus its key and quotes, so it is over the limit. It
  // must throw BodyTooLarge with the limit in the message.
  try {
    parse_json_body(big);
    ADD_FAILURE() << "a body over the limit was read";
  } catch (const BodyTooLarge& e) {
    EXPECT_NE(std::string(e.what()).find(std::to_string(limits::kJsonBodyMaxBytes)), std::string::npos) << e.what();
  }
  // Two quotes plus limit-2 characters make exactly kJsonBodyMaxBytes, which is still read.
  std::string at_limit = "\"" + std::string(limits::kJsonBodyMaxBytes - 2, 'u') + "\"";
  EXPECT_EQ(parse_json_body(at_limit).get<std::string>().size(), limits::kJsonBodyMaxBytes - 2);
}

TEST(QueryValues, BooleansAndIndexes) {
  // Query booleans accept true and false, and any other value is reported at ["query", name].
  // Indexes must be whole numbers of 0 or more.
  EXPECT_TRUE(parse_query_bool("include_logs", "true"));
  EXPECT_FALSE(parse_query_bool("include_logs", "false"));
  Json e = errors_of([] { parse_query_bool("include_logs", "sure"); });
  EXPECT_EQ(e["detail"][0]["loc"], Json::array({"query", "include_logs"}));
  EXPECT_EQ(parse_query_index("since", "7"), 7);
  e = errors_of([] { parse_query_index("since", "-1"); });
  EXPECT_EQ(e["detail"][0]["type"], "greater_than_equal");
  e = errors_of([] { parse_query_index("since", "x"); });
  EXPECT_EQ(e["detail"][0]["type"], "int_parsing");
}

TEST(ApiMessage, CarriesEveryFieldWithNulls) {
  // success, message and logs are always written, with null for an absent message or log list;
  // success defaults to true.
  EXPECT_EQ(api_message("Logged out").dump(), R"({"success":true,"message":"Logged out","logs":null})");
  EXPECT_EQ(api_message(std::nullopt, false, std::vector<std::string>{"a"}).dump(),
            R"({"success":false,"message":null,"logs":["a"]})");
}

}  // namespace
}  // namespace qv
