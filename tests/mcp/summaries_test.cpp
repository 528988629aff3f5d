// The two answers the tool server computes itself: a pipeline's health
// summary and the list of mapping functions its entities use.
#include <gtest/gtest.h>

#include "mcp/health_summary.h"
#include "mcp/mapping_functions.h"
#include "mcp_fixture.h"

namespace qv::test {
namespace {

TEST(McpSummaries, HealthWordsFollowErrorThenActivity) {
  // Each pair is a status and its expected word. An errorState that is present and not "", null or
  // false means "error", even when it is an object. Otherwise an active sync or migration flag
  // means "active", and anything else is "hold", including an empty object or a value that is not
  // a map.
  const std::vector<std::pair<Json, std::string>> statuses = {
      {{{"errorState", "Target unreachable"}, {"isSyncActive", true}}, "error"},
      {{{"errorState", ""}, {"isSyncActive", true}}, "active"},
      {{{"errorState", nullptr}, {"isMigrationActive", true}}, "active"},
      {{{"errorState", false}, {"isSyncActive", false}, {"isMigrationActive", false}}, "hold"},
      {{{"errorState", {{"code", 7}}}}, "error"},
      {Json::object(), "hold"},
      {Json("not a map"), "hold"},
  };
  for (const auto& [status, word] : statuses) EXPECT_EQ(mcp::entity_health(status), word) << status.dump();
}

TEST(McpSummaries, HealthSummaryGroupsIdsInOrderOfFirstAppearance) {
  // The third status has no entityId and is listed under "?". Ids keep the order in which they
  // first appear, so "active" holds e1 before e4 although e2 comes between them.
  Json statuses = Json::array({{{"entityId", "e1"}, {"isSyncActive", true}},
                               {{"entityId", "e2"}, {"errorState", "boom"}},
                               {{"isSyncActive", false}},
                               {{"entityId", "e4"}, {"isMigrationActive", true}}});
  Json summary = mcp::pipeline_health_summary("p1", statuses);
  EXPECT_EQ(summary.dump(), Json({{"pipeline_id", "p1"},
                                  {"total_entities", 4},
                                  {"by_status", {{"active", {"e1", "e4"}}, {"error", {"e2"}}, {"hold", {"?"}}}}})
                                .dump());
  // An object, even one that holds the array under "items", is not taken as a status list and
  // counts no entities.
  EXPECT_EQ(mcp::pipeline_health_summary("p1", Json{{"items", statuses}})["total_entities"], 0);
}

// Three entities (one in error, one syncing, one idle) through the tool and the sandbox.
TEST(McpSummaries, PipelineStatusToolOverTheSandbox) {
  McpFixture f;
  // Two entities are added to the one seeded for kCrm. The sandbox is then told to report an error
  // for ent-x, and sync is started for ent-y only, so each health word gets exactly one id.
  Json added = Json::parse(R"([
    {"entityId": "ent-x", "entityName": "public.x", "agentEntities": [{"agentId": "agt-crm-pg-src"}]},
    {"entityId": "ent-y", "entityName": "public.y", "agentEntities": [{"agentId": "agt-crm-pg-src"}]}])");
  ASSERT_FALSE(f.call("upsert_entities", {{"pipeline_id", kCrm}, {"entities", added}}).is_error);
  f.hub.control("POST", "/__sandbox/settings", {{"entityErrorStates", {{"ent-x", "Source table dropped"}}}});
  ASSERT_FALSE(f.call("start_sync", {{"pipeline_id", kCrm}, {"entity_ids", {"ent-y"}}}).is_error);
  auto result = f.call("get_pipeline_status", {{"pipeline_id", kCrm}});
  ASSERT_FALSE(result.is_error) << result.text;
  Json summary = Json::parse(result.text);
  EXPECT_EQ(summary["total_entities"], 3);
  EXPECT_EQ(summary["by_status"]["error"], Json({"ent-x"}));
  EXPECT_EQ(summary["by_status"]["active"], Json({"ent-y"}));
  EXPECT_EQ(summary["by_status"]["hold"], Json({kCrmEntity}));
}

TEST(McpSummaries, MappingFunctionsAreFoundAnywhereInsideEachEntity) {
  // Functions are found in "udf" lists at any depth, whether an item wraps the entity under
  // "entity" or is the entity itself. Entries with a missing or empty name are skipped. A name
  // keeps the first type seen, so mask stays Kotlin and hash stays Java. A name used twice in one
  // entity (toUpper in public.a) lists that entity once.
  Json answer = Json::parse(R"([
    {"entity": {"entityName": "public.a",
                "udf": [{"name": "toUpper", "type": "Java"}],
                "agentEntities": [{"columns": [{"udf": [{"name": "mask", "type": "Kotlin"},
                                                        {"name": "toUpper", "type": "Java"}]}]}]}},
    {"entityName": "public.b", "udf": [{"name": "mask"}, {"name": ""}, {"type": "Java"}]},
    {"entity": {"id": 42, "udf": [{"name": "hash", "type": "Java"}]}},
    {"entity": {"udf": "not a list", "nested": {"udf": [{"name": "hash"}]}}}
  ])");
  // Entities are named by entityName, or else by id as text ("42"), or else "unknown". A udf value
  // that is not a list is ignored, but the search still descends into its sibling "nested".
  Json expected = Json::parse(R"([
    {"name": "toUpper", "type": "Java", "usedByEntities": ["public.a"]},
    {"name": "mask", "type": "Kotlin", "usedByEntities": ["public.a", "public.b"]},
    {"name": "hash", "type": "Java", "usedByEntities": ["42", "unknown"]}
  ])");
  EXPECT_EQ(mcp::mapping_function_list(answer).dump(), expected.dump());
  // The same list is found when it sits under "entities"; a bare string gives an empty array.
  EXPECT_EQ(mcp::mapping_function_list(Json{{"entities", answer}}).dump(), expected.dump());
  EXPECT_EQ(mcp::mapping_function_list(Json("text")), Json::array());
}

}  // namespace
}  // namespace qv::test
