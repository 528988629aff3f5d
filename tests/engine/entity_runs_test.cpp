// Entity creation runs against the sandbox hub, one case per fixture in
// tests/engine/fixtures/runs/: the case file names the pipeline, schema pair,
// kinds and document, and the entities the hub must have received (compared
// member by member), the run's result and lines of its log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/text.h"
#include "engine/engine_harness.h"

namespace fs = std::filesystem;
using qv::Json;

namespace {

std::string fixtures_dir() { return std::string(QV_TEST_DATA) + "/engine/fixtures"; }

std::vector<std::string> case_names() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(fixtures_dir() + "/runs"))
    if (e.path().extension() == ".json") names.push_back(e.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

class FixtureRun : public ::testing::TestWithParam<std::string> {};

TEST_P(FixtureRun, HubReceivesTheExpectedEntities) {
  const Json c = Json::parse(qv::read_file(fixtures_dir() + "/runs/" + GetParam() + ".json"));
  qv::test::EngineRunArgs run_args;
  run_args.token = qv::test::fresh_hub_state();
  for (const auto& rule : c.value("failRules", Json::array())) qv::test::engine_sandbox().fail(rule);
  run_args.pipeline = c.at("pipeline");
  run_args.source_schema = c.at("sourceSchema");
  run_args.target_schema = c.value("targetSchema", run_args.source_schema);
  run_args.source_type = c.value("sourceType", "SQL");
  run_args.target_type = c.value("targetType", "SQL");
  if (c.contains("yaml") && !c["yaml"].is_null()) run_args.yaml_file = fixtures_dir() + "/" + c["yaml"].get<std::string>();
  run_args.skip_errors = c.value("skipErrors", true);
  run_args.chunk_size = c.value("chunkSize", 50);
  run_args.create_tables = c.value("createTables", false);

  qv::test::RunOutcome run = qv::test::run_engine(run_args);
  const Json& expect = c.at("expect");

  if (expect.contains("error")) {
    ASSERT_TRUE(run.error.has_value()) << "the run did not fail";
    EXPECT_NE(run.error->find(expect["error"].get<std::string>()), std::string::npos) << *run.error;
  } else {
    ASSERT_FALSE(run.error.has_value()) << *run.error;
  }
  if (expect.contains("result")) EXPECT_EQ(run.result, expect["result"]);
  // A run that ends with an error, or skips one, leaves the failure marker;
  // only a run that completes leaves the completion marker.
  const bool failed = expect.contains("error") || expect.value("failureMarker", false);
  EXPECT_EQ(run.failure_marker, failed);
  EXPECT_EQ(run.complete_marker, !failed);

  std::vector<Json> chunks = qv::test::entity_chunks(run_args.pipeline);
  Json names = Json::array();
  std::map<std::string, Json> by_name;
  for (const auto& chunk : chunks)
    for (const auto& e : chunk) {
      names.push_back(e.value("entityName", ""));
      by_name[e.value("entityName", "")] = e;
    }
  if (expect.contains("entityNames")) EXPECT_EQ(names, expect["entityNames"]);
  if (expect.contains("chunkSizes")) {
    Json sizes = Json::array();
    for (const auto& chunk : chunks) sizes.push_back(chunk.size());
    EXPECT_EQ(sizes, expect["chunkSizes"]);
  }
  const Json wanted_entities = expect.value("entities", Json::object());
  for (const auto& [name, wanted] : wanted_entities.items()) {
    auto it = by_name.find(name);
    if (it == by_name.end()) {
      ADD_FAILURE() << "no entity " << name << " was sent";
      continue;
    }
    if (auto diff = qv::test::json_subset_diff(wanted, it->second)) ADD_FAILURE() << name << ": " << *diff;
  }
  // The whole conversation with the hub, in order ("METHOD path?query").
  if (expect.contains("requests")) {
    Json seen = Json::array();
    for (const auto& r : qv::test::journal_requests()) {
      std::string line = r.value("method", "") + " " + r.value("path", "");
      std::string query;
      const Json params = r.value("query", Json::object());
      for (const auto& [k, v] : params.items())
        query += (query.empty() ? "?" : "&") + k + "=" + (v.is_string() ? v.get<std::string>() : v.dump());
      seen.push_back(line + query);
    }
    EXPECT_EQ(seen, expect["requests"]);
  }
  // Without failed requests, the hub stores every entity as it was sent.
  if (run.result.is_object() && run.result.value("failed", 0) == 0) {
    const Json stored = qv::test::engine_sandbox()
                            .request("GET", "/pipelines/" + run_args.pipeline + "/entities", nullptr, run_args.token)
                            .json();
    for (const auto& [name, sent] : by_name) {
      const Json* found = nullptr;
      for (const auto& item : stored)
        if (item["entity"].value("entityName", "") == name) found = &item["entity"];
      if (!found) {
        ADD_FAILURE() << "the hub did not store " << name;
        continue;
      }
      if (auto diff = qv::test::json_subset_diff(sent, *found)) ADD_FAILURE() << "stored " << name << ": " << *diff;
    }
  }
  for (const auto& line : expect.value("logs", Json::array()))
    EXPECT_TRUE(run.logged(line.get<std::string>())) << "log line missing: " << line.get<std::string>();
  for (const auto& line : expect.value("noLogs", Json::array()))
    EXPECT_FALSE(run.logged(line.get<std::string>())) << "unexpected log line: " << line.get<std::string>();
  for (const auto& line : expect.value("printed", Json::array()))
    EXPECT_TRUE(run.printed_text(line.get<std::string>())) << "printed line missing: " << line.get<std::string>();
  if (::testing::Test::HasFailure() || qv::get_env("QV_FIXTURE_DUMP")) {
    std::ofstream dump(qv::test::scratch_dir() + "/" + GetParam() + ".actual.json");
    Json all = Json::array();
    for (const auto& chunk : chunks) all.push_back(chunk);
    dump << all.dump(2);
    std::cerr << "entities sent: " << qv::test::scratch_dir() << "/" << GetParam() << ".actual.json\n";
    for (const auto& r : run.records) std::cerr << "  log: " << r.substr(0, 300) << "\n";
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureRun, ::testing::ValuesIn(case_names()),
                         [](const auto& info) { return info.param; });

}  // namespace
