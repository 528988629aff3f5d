// Reading the entity listing entity by entity gives the export the same
// entities, in the same order, as reading the whole answer did; answers that
// are not lists fall back to the whole reading; broken or too deeply nested
// text fails as parse_json does. Also the essentials kept after the model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/limits.h"
#include "hub/entity_stream_reader.h"
#include "package/entity_reading.h"

using qv::Json;
using namespace qv::package;

namespace {

// Every entity handed over, and the answer read_entities_each gave.
struct Streamed {
  // seen starts as an empty array, so it can be compared with entities_from_answer even when no
  // entity is handed over, as for "  []".
  Json seen = Json::array();
  Json answer;
};

// The callback pushes the entity first and then returns the new size, so each entity's return
// value is its 1-based position. For three entities the answer is expected to be [1, 2, 3].
Streamed stream(const std::string& text) {
  Streamed s;
  s.answer = qv::read_entities_each(text, [&s](Json entity) {
    s.seen.push_back(entity);
    return Json(s.seen.size());
  });
  return s;
}

TEST(EntityStream, HandsOverWhatTheWholeReadingGives) {
  const std::vector<std::string> listings = {
      R"([{"entity": {"entityId": 1, "entityName": "a.b", "agentEntities": [{"columns": [{"id": 1}, {"id": 2}]}]}}])",
      R"([{"entityId": "x", "nested": {"deep": [[1, 2], {"k": null}]}}, {"entityId": "y"}])",
      R"([{"entity": "not a map", "entityId": 3}, 7, "text", null, [1, 2], {"entity": {"entityName": "c.d"}}])",
      R"([{"a": 1, "a": 2, "b": {"c": true, "c": false}}])",
      R"([{"f": 1.5, "u": 18446744073709551615, "i": -4, "s": "\u00e9\n"}])",
      R"(  [] )",
  };
  for (const auto& text : listings) {
    SCOPED_TRACE(text);
    const Streamed s = stream(text);
    // The streamed entities must equal what entities_from_answer takes from the whole parse. The
    // listings cover non-map "entity" values, scalars, nulls and lists among the items, duplicate
    // keys, the largest 64-bit unsigned value and escaped text.
    EXPECT_EQ(entities_from_answer(qv::parse_json(text)), s.seen);
    ASSERT_TRUE(s.answer.is_array());
    ASSERT_EQ(s.answer.size(), s.seen.size());
    // The answer is the callback's return values, in the order the entities were handed over.
    for (size_t i = 0; i < s.answer.size(); ++i) EXPECT_EQ(s.answer[i], Json(i + 1));
  }
}

TEST(EntityStream, AnswersThatAreNotListsAreReadWhole) {
  for (const std::string text : {R"({"entities": [{"entityId": 1}]})", R"("busy")", R"(  {"items": []})"}) {
    SCOPED_TRACE(text);
    const Streamed s = stream(text);
    // These answers are an object or a bare string, so the callback is never called and the answer
    // must equal parse_json of the whole text.
    EXPECT_TRUE(s.seen.empty());
    EXPECT_EQ(qv::parse_json(text), s.answer);
  }
}

TEST(EntityStream, FailsLikeTheWholeReading) {
  // Wraps kJsonMaxDepth + 1 nested arrays in one more array, giving kJsonMaxDepth + 2 levels of
  // nesting.
  const std::string too_deep =
      "[" + std::string(qv::limits::kJsonMaxDepth + 1, '[') + std::string(qv::limits::kJsonMaxDepth + 1, ']') + "]";
  // The cases are a list cut off after a comma, a missing colon, text after a complete list, and
  // the over-deep nesting. Each must throw JsonParseError from both readings.
  for (const std::string& text : {std::string(R"([{"a": 1},)"), std::string(R"([{"a" 1}])"),
                                  std::string(R"([{"a": 1}] x)"), too_deep}) {
    SCOPED_TRACE(text.substr(0, 40));
    EXPECT_THROW(qv::parse_json(text), qv::JsonParseError);
    EXPECT_THROW(stream(text), qv::JsonParseError);
  }
}

TEST(EntityStream, EssentialsKeepWhatSchedulesAndEnrichmentRead) {
  const Json entity = Json::parse(R"({"entityId": 9, "entityName": "s.t", "groupId": "g",
      "agentEntities": [{"entityType": {"type": "Source", "fetchSize": 5}, "agentId": "src", "columns": [1]},
                        {"entityType": {"type": "Target"}, "agentId": "tgt", "table": {"name": "T"}}, 4]})");
  const Json expected = Json::parse(R"({"entityId": 9, "entityName": "s.t",
      "agentEntities": [{"entityType": {"type": "Source"}, "agentId": "src"},
                        {"entityType": {"type": "Target"}, "agentId": "tgt"}, {}]})");
  // Only entityId, entityName and, per agent entity, entityType.type and agentId are kept. The
  // non-object agent entity 4 becomes {}, so the agent entities keep their positions.
  EXPECT_EQ(expected, entity_essentials(entity));
  const Json kept = entity_essentials(entity);
  // The kept form must still be enough for extract_source_and_target to find the Source and Target
  // agents.
  const auto [source, target] = extract_source_and_target(kept);
  ASSERT_TRUE(source && target);
  EXPECT_EQ("src", (*source)["agentId"]);
  EXPECT_EQ("tgt", (*target)["agentId"]);
  // With none of the kept keys present, the result is an empty object.
  EXPECT_EQ(Json::object(), entity_essentials(Json::parse(R"({"groupId": "g"})")));
}

}  // namespace
