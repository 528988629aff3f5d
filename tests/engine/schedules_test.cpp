// Schedules and partitions beyond one fixture: the scheduler's readiness
// asked once per run over several schema pairs, group references of group
// schedules, and the forms of a partition computation answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/text.h"
#include "engine/engine_harness.h"
#include "engine/logical_partitions.h"
#include "engine/schedules.h"
#include "log/log.h"

using qv::Json;

namespace {

// Warnings logged while `body` runs.
template <typename Body>
std::vector<std::string> warnings_of(Body body) {
  std::vector<std::string> lines;
  // The handler captures the local `lines` by reference, so it is removed before the function
  // returns. It is registered at Warning level and also filters on Warning, which keeps any more
  // verbose lines out of the list.
  const int handler = qv::add_log_handler(
      [&lines](qv::LogLevel level, const std::string& line) {
        if (level == qv::LogLevel::Warning) lines.push_back(line);
      },
      qv::LogLevel::Warning);
  body();
  qv::remove_log_handler(handler);
  return lines;
}

bool any_contains(const std::vector<std::string>& lines, const std::string& needle) {
  for (const auto& l : lines)
    if (l.find(needle) != std::string::npos) return true;
  return false;
}

// Counts the scheduler readiness probes in the journal, meaning GET requests to /api/jobs/ whose
// query has limit "1". Each comparison adds 1 or 0.
int scheduler_probes() {
  int n = 0;
  for (const auto& r : qv::test::journal_requests("GET", "/api/jobs/")) n += r["query"].value("limit", "") == "1";
  return n;
}

// The document has two schemas. `sales` carries a pipeline-level pipeline_start schedule, and
// `public` carries an entity_stop schedule on its `orders` table. Running each schema pair in turn
// therefore reaches both the pipeline and the entity schedule paths. The file is rewritten on each
// call.
std::string two_schema_document() {
  const std::string path = qv::test::scratch_dir() + "/two_schemas_with_schedules.yaml";
  std::ofstream(path) << "sales:\n  target: STAGING\n  schedules:\n    - task_type: pipeline_start\n"
                         "      cron_expression: \"0 1 * * *\"\n  tables:\n    whitelist: [zones]\n"
                         "public:\n  target: ANALYTICS\n  tables:\n    whitelist: [orders]\n    custom:\n"
                         "      orders:\n        schedules:\n          - task_type: entity_stop\n"
                         "            cron_expression: \"0 2 * * *\"\n";
  return path;
}

TEST(SchedulerReadiness, OneWaitForAllSchemaPairsOfARun) {
  const std::string token = qv::test::fresh_hub_state();
  // The sandbox reports the scheduler as down before either run, so the first run uses up its
  // probe attempts.
  qv::test::engine_sandbox().control("POST", "/__sandbox/settings", {{"schedulerAvailable", false}});
  qv::test::EngineRunArgs args;
  args.token = token;
  args.pipeline = "7f3c1a20-crm-0001";
  args.yaml_file = two_schema_document();
  // The settings are built once and passed to both run_engine_with calls. The second call learns
  // from them that the scheduler was already found down in this run.
  const qv::EngineSettings settings = qv::test::engine_settings(args);  // one run

  args.source_schema = "sales";
  args.target_schema = "STAGING";
  const auto first = qv::test::run_engine_with(settings, args);
  ASSERT_FALSE(first.error) << *first.error;
  // While the scheduler is unavailable, the first schema pair probes exactly as many times as the
  // configured wait allows.
  EXPECT_EQ(scheduler_probes(), args.scheduler_wait.attempts);
  EXPECT_TRUE(first.logged("Horlo is not available. Skipping pipeline schedule creation for pipeline"));

  qv::test::engine_sandbox().clear_journal();
  args.source_schema = "public";
  args.target_schema = "ANALYTICS";
  const auto second = qv::test::run_engine_with(settings, args);
  ASSERT_FALSE(second.error) << *second.error;
  EXPECT_EQ(scheduler_probes(), 0) << "the run already knows the scheduler is down";
  EXPECT_FALSE(second.logged("Waiting for Horlo"));
  EXPECT_TRUE(second.logged("Horlo is not available. Skipping schedule creation for entity orders"));
  EXPECT_TRUE(second.complete_marker);

  // Another run asks again, and finds the scheduler back.
  qv::test::engine_sandbox().control("POST", "/__sandbox/settings", {{"schedulerAvailable", true}});
  qv::test::engine_sandbox().clear_journal();
  const auto next_run = qv::test::run_engine(args);
  ASSERT_FALSE(next_run.error) << *next_run.error;
  EXPECT_EQ(scheduler_probes(), 1);
  EXPECT_EQ(qv::test::journal_requests("POST", "/api/jobs/").size(), 1u);
  EXPECT_EQ(next_run.progress->schedules_created.load(), 1);
}

TEST(GroupReferences, ResolveAgainstTheGroupsOfTheRun) {
  // Names map to ids. "Broken" maps to "_default", and the cases below treat it as an unknown
  // reference rather than a usable group.
  const Json groups = {{"Sales", "g-sales"}, {"Finance", "g-fin"}, {"Broken", "_default"}};
  struct Case {
    Json references;
    std::vector<std::string> ids;
    const char* warning;  // a warning that must be logged, or nullptr
  };
  // A single string is accepted. Padding is trimmed, and an id such as "g-sales" is taken
  // directly. Repeats yield one id, and "*" adds every usable group. Empty strings and names with
  // no match give no id, and null gives an empty list.
  const Case cases[] = {
      {"Sales", {"g-sales"}, nullptr},
      {Json::array({" Finance ", "g-sales"}), {"g-fin", "g-sales"}, nullptr},
      {Json::array({"Finance", "Finance", "*"}), {"g-fin", "g-sales"}, nullptr},
      {Json::array({"Broken", "Nowhere", ""}), {}, "Skipping unknown group reference 'Broken' in schedule configuration"},
      {Json::array({"Nowhere"}), {}, "Skipping unknown group reference 'Nowhere' in schedule configuration"},
      {nullptr, {}, nullptr},
  };
  for (const auto& c : cases) {
    std::vector<std::string> ids;
    const auto warnings = warnings_of([&] { ids = qv::resolve_group_references(c.references, groups); });
    EXPECT_EQ(ids, c.ids) << c.references.dump();
    if (c.warning) EXPECT_TRUE(any_contains(warnings, c.warning)) << c.references.dump();
  }
  // A wildcard yields nothing, with a warning, when the only group of the run is "_default".
  const auto warnings = warnings_of([] {
    EXPECT_TRUE(qv::resolve_group_references(Json::array({"*"}), {{"Broken", "_default"}}).empty());
  });
  EXPECT_TRUE(any_contains(warnings, "Wildcard group_ids requested but no groups were created in this run"));
}

TEST(GroupReferences, SchedulesOfBothFormsGetResolvedIds) {
  const Json groups = {{"Sales", "g-sales"}};
  Json prepared;
  // In the map form each key names the group. Any `groups` inside an entry is dropped, and
  // non-object entries are skipped. A block whose value is a single object rather than a list is
  // skipped with a warning.
  const auto warnings = warnings_of([&] {
    prepared = qv::prepare_group_schedules(
        Json::parse(R"({"Sales": [{"task_type": "group_start", "groups": ["ignored"]}, "not an object"],
                        "Other": {"task_type": "group_stop"}})"),
        groups);
  });
  ASSERT_EQ(prepared.size(), 1u);
  EXPECT_EQ(prepared[0]["group_ids"], Json::array({"g-sales"}));
  EXPECT_FALSE(prepared[0].contains("groups"));
  EXPECT_TRUE(any_contains(warnings, "Skipping group schedule block for 'Other': expected a list of schedule objects"));

  // List form: `groups` is read when `group_ids` is empty; nothing left, dropped.
  const auto list_warnings = warnings_of([&] {
    // The first entry falls back to its `groups` string because `group_ids` is empty. The second
    // resolves no id and is dropped with a warning.
    prepared = qv::prepare_group_schedules(
        Json::parse(R"([{"task_type": "group_start", "group_ids": [], "groups": "Sales"},
                        {"task_type": "group_stop", "group_ids": ["Unknown"]}])"),
        groups);
  });
  ASSERT_EQ(prepared.size(), 1u);
  EXPECT_EQ(prepared[0]["group_ids"], Json::array({"g-sales"}));
  EXPECT_TRUE(any_contains(list_warnings, "No valid group IDs resolved for schedule; skipping entry"));
}

TEST(PartitionAnswers, EveryFormGivesSortedPartitions) {
  struct Case {
    const char* answer;
    const char* partitions;
  };
  // The cases cover several answer forms: numeric and string ids, with values turned into strings;
  // entries wrapped in `partition`; and an object whose keys are JSON text, with non-JSON keys
  // dropped. Entries lacking start and end values, non-object entries, and a bare array without
  // `partitions` all yield nothing. The fourth case puts the string id "p1" before id 3.
  const Case cases[] = {
      {R"({"partitions": [{"id": 2, "startValue": 10, "endValue": 19}, {"id": "1", "startValue": 0, "endValue": 9}]})",
       R"([{"id": 1, "startValue": "0", "endValue": "9"}, {"id": 2, "startValue": "10", "endValue": "19"}])"},
      {R"({"partitions": [{"partition": {"id": 1, "startValue": "a", "endValue": "m"}}, {"id": 3}, 7]})",
       R"([{"id": 1, "startValue": "a", "endValue": "m"}])"},
      {R"({"partitions": {"{\"id\": 2, \"startValue\": \"n\", \"endValue\": \"z\"}": 5, "not json": 1,
                          "{\"id\": 1, \"startValue\": \"a\", \"endValue\": \"m\"}": 9}})",
       R"([{"id": 1, "startValue": "a", "endValue": "m"}, {"id": 2, "startValue": "n", "endValue": "z"}])"},
      {R"({"partitions": [{"id": 3, "startValue": "x", "endValue": "y"}, {"id": "p1", "startValue": "a", "endValue": "b"}]})",
       R"([{"id": "p1", "startValue": "a", "endValue": "b"}, {"id": 3, "startValue": "x", "endValue": "y"}])"},
      {R"([{"id": 1, "startValue": 0, "endValue": 1}])", "[]"},
      {R"({"partitions": []})", "[]"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qv::normalize_partitions_answer(Json::parse(c.answer)), Json::parse(c.partitions)) << c.answer;
}

}  // namespace
