// Every document of examples/ runs cleanly against the sandbox hub: for each
// schema pair of the document, the entities of its pipeline (named in
// exportMetadata) are created without an error, a failed request or a
// feature left unapplied, and its schedules reach the scheduler.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "config/config_loader.h"
#include "core/text.h"
#include "engine/engine_harness.h"
#include "log/log.h"
#include "yaml/yaml.h"
#include "support/test_data.h"

namespace fs = std::filesystem;
using qv::Json;

namespace {

using qv::test::examples_dir;


std::vector<std::string> example_names() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(examples_dir()))
    if (e.path().extension() == ".yaml") names.push_back(e.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Schedule objects a document declares (all valid in the examples).
int declared_schedules(const Json& document) {
  int n = 0;
  for (const auto& [key, section] : document.items()) {
    if (!section.is_object() || key == "groups" || key == "exportMetadata") continue;
    n += static_cast<int>(section.value("schedules", Json::array()).size());
    const Json group_schedules = section.value("group_schedules", Json::object());
    for (const auto& list : group_schedules) n += static_cast<int>(list.size());
    const Json custom = section.value("tables", Json::object()).value("custom", Json::object());
    for (const auto& entry : custom)
      if (entry.is_object()) n += static_cast<int>(entry.value("schedules", Json::array()).size());
  }
  return n;
}

class Example : public ::testing::TestWithParam<std::string> {};

TEST_P(Example, RunsCleanlyAgainstTheSandbox) {
  const std::string path = examples_dir() + "/" + GetParam() + ".yaml";
  const Json document = qv::yaml_load(qv::read_file(path));
  const std::string pipeline = document.at("exportMetadata").at("pipelineId");
  const auto pairs = qv::extract_all_schemas_from_yaml(path);
  ASSERT_FALSE(pairs.empty());
  const auto hints = qv::extract_schema_types_from_yaml(path);

  const std::string token = qv::test::fresh_hub_state();
  std::mutex mu;
  std::vector<std::string> errors;
  const int handler = qv::add_log_handler(
      [&](qv::LogLevel, const std::string& line) {
        std::lock_guard<std::mutex> lock(mu);
        errors.push_back(line);
      },
      qv::LogLevel::Error);
  int entities = 0, schedules = 0;
  for (const auto& pair : pairs) {
    qv::test::EngineRunArgs run_args;
    run_args.pipeline = pipeline;
    run_args.source_schema = pair.source;
    run_args.target_schema = pair.target;
    run_args.source_type = hints.source_type.value_or("SQL");
    run_args.target_type = hints.target_type.value_or("SQL");
    run_args.yaml_file = path;
    run_args.token = token;
    run_args.skip_errors = false;
    qv::test::RunOutcome run = qv::test::run_engine(run_args);
    ASSERT_FALSE(run.error) << pair.source << ": " << *run.error;
    ASSERT_TRUE(run.result.is_object()) << pair.source;
    EXPECT_EQ(run.result["failed"], 0) << pair.source;
    EXPECT_GT(run.result["total"].get<int>(), 0) << pair.source;
    EXPECT_EQ(run.result["successful"], run.result["total"]) << pair.source;
    for (const char* line : {"Not applied yet", "Horlo is not available", "Could not use group",
                             "Cannot compute logical partitions", "No partitions returned"})
      EXPECT_FALSE(run.logged(line)) << pair.source << ": " << line;
    // Single-table and multi-table entities alike.
    entities += run.progress->entities_created.load();
    schedules += run.progress->schedules_created.load();
  }
  qv::remove_log_handler(handler);
  EXPECT_TRUE(errors.empty()) << errors.front();

  // The hub holds what was sent: every entity of the document is listed.
  Json listed = qv::test::engine_sandbox().request("GET", "/pipelines/" + pipeline + "/entities", nullptr, token).json();
  int created_now = 0;  // entities sent without an id: created, not updated
  for (const auto& chunk : qv::test::entity_chunks(pipeline))
    for (const auto& e : chunk) created_now += e.value("entityId", std::string()).empty() ? 1 : 0;
  EXPECT_EQ(created_now, entities);
  // Every schedule the documents declare reached the scheduler.
  EXPECT_EQ(static_cast<int>(qv::test::journal_requests("POST", "/api/jobs/").size()), schedules);
  EXPECT_EQ(schedules, declared_schedules(document));
  EXPECT_GE(static_cast<int>(listed.size()), entities);
}

INSTANTIATE_TEST_SUITE_P(Documents, Example, ::testing::ValuesIn(example_names()),
                         [](const auto& info) { return info.param; });

}  // namespace
