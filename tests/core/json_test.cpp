// Depth-limited JSON reading: the limit holds for arrays and objects, hostile
// depths are refused without recursion, and ordinary documents read as before.
#include "core/json.h"

#include <gtest/gtest.h>

#include "core/limits.h"

namespace qv {
namespace {

std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string nested_objects(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "{\"a\":";
  text += "1";
  text += std::string(depth, '}');
  return text;
}

// Arrays and objects alternating, with siblings on the way down.
std::string nested_mixed(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += i % 2 ? "{\"k\": 1, \"v\": " : "[0, ";
  text += "null";
  for (int i = depth - 1; i >= 0; --i) text += i % 2 ? "}" : "]";
  return text;
}

TEST(ParseJson, NestingUpToTheLimitIsReadDeeperIsRefused) {
  const int limit = limits::kJsonMaxDepth;
  struct Case {
    std::string name;
    std::string text;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"arrays at the limit", nested_arrays(limit), true},
      {"arrays one deeper", nested_arrays(limit + 1), false},
      {"objects at the limit", nested_objects(limit), true},
      {"objects one deeper", nested_objects(limit + 1), false},
      {"mixed at the limit", nested_mixed(limit), true},
      {"mixed one deeper", nested_mixed(limit + 1), false},
      {"60,000 brackets", std::string(60000, '['), false},
      {"100,000 deep, closed", nested_arrays(100000), false},
      {"1,000,000 deep objects, unclosed", repeated("{\"a\":", 1000000), false},
  };
  for (const auto& c : cases) {
    if (c.accepted) {
      EXPECT_NO_THROW(parse_json(c.text)) << c.name;
      continue;
    }
    try {
      parse_json(c.text);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const JsonParseError& e) {
      EXPECT_TRUE(e.too_deep) << c.name;
      EXPECT_EQ(std::string(e.what()), "JSON nested deeper than " + std::to_string(limit) + " levels") << c.name;
    }
  }
}

TEST(ParseJson, ValueAtTheLimitIsWhole) {
  Json value = parse_json(nested_arrays(limits::kJsonMaxDepth));
  int depth = 0;
  const Json* at = &value;
  while (at->is_array() && !at->empty()) {
    at = &(*at)[0];
    ++depth;
  }
  EXPECT_EQ(depth + 1, limits::kJsonMaxDepth);
  EXPECT_TRUE(at->is_array() && at->empty());
}

TEST(ParseJson, OrdinaryDocumentsReadAsBeforeAndSyntaxErrorsAreNotDepthErrors) {
  const char* documents[] = {
      R"({"z": 1, "a": [true, null, 2.5, "ü"], "m": {"y": {}, "b": []}})",
      R"([])",
      R"("text")",
      R"(  42  )",
      R"([{"pipelineId": "p1"}, {"pipelineId": "p2", "agents": [{"agentType": "SOURCE"}]}])",
  };
  for (const char* text : documents) {
    Json ours = parse_json(text);
    EXPECT_EQ(ours, Json::parse(text)) << text;
    EXPECT_EQ(ours.dump(), Json::parse(text).dump()) << "key order kept: " << text;
  }
  for (const char* broken : {"", "{", "[1,]", "{\"a\" 1}", "nul", "[1] x", "\"unterminated"}) {
    try {
      parse_json(broken);
      ADD_FAILURE() << "accepted: " << broken;
    } catch (const JsonParseError& e) {
      EXPECT_FALSE(e.too_deep) << broken;
      EXPECT_NE(std::string(e.what()).find("parse error"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace qv
