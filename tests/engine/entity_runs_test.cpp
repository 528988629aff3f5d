// Entity creation runs against the sandbox hub, one case per fixture in
// tests/engine/fixtures/runs/: the case file names the pipeline, schema pair,
// kinds and document, and the entities the hub must have received (compared
// member by member), the run's result and lines of its log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "core/text.h"
#include "engine/engine_harness.h"

namespace fs = std::filesystem;
using qv::Json;

namespace {

using qv::test::fixtures_dir;

std::vector<std::string> case_names() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(fixtures_dir() + "/runs"))
    if (e.path().extension() == ".json") names.push_back(e.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A sent entity as the hub stores it: ids sent empty are the hub's to choose.
Json ids_assigned_by_hub(Json sent) {
  if (!sent.is_object()) return sent;
  if (sent.value("entityId", Json()) == Json("")) sent["entityId"] = "$any";
  if (!sent.contains("agentEntities") || !sent["agentEntities"].is_array()) return sent;
  for (auto& agent : sent["agentEntities"])
    for (const char* key : {"entityId", "agentEntityId"})
      if (agent.is_object() && agent.value(key, Json()) == Json("")) agent[key] = "$any";
  return sent;
}

// "METHOD path" of a journal entry, the path as received.
std::string request_line(const Json& r) { return r.value("method", "") + " " + r.value("path", ""); }

// What the hub must have seen and must hold after the run. Expected values
// may name hub ids as "$group:NAME" and "$entity:NAME".
//   requestBodies: {"METHOD path-regex": [bodies of the matching requests, in order]}
//   requestCounts: {"METHOD path-regex": n}
//   groups: the pipeline's groups; jobs: the scheduler's jobs of the pipeline;
//   storedEntities: {name: the stored entity}
void check_hub_side(const Json& expect, const Json& journal, const std::string& pipeline, const std::string& token) {
  const Json request_bodies = expect.value("requestBodies", Json::object());
  const Json request_counts = expect.value("requestCounts", Json::object());
  for (const auto& [pattern, wanted] : request_bodies.items()) {
    const std::regex re(pattern);
    Json bodies = Json::array();
    for (const auto& r : journal)
      if (std::regex_search(request_line(r), re)) bodies.push_back(r.value("body", Json()));
    if (auto d = qv::test::json_subset_diff(qv::test::with_hub_ids(wanted, pipeline, token), bodies))
      ADD_FAILURE() << pattern << ": " << *d;
  }
  for (const auto& [pattern, wanted] : request_counts.items()) {
    const std::regex re(pattern);
    int n = 0;
    for (const auto& r : journal) n += std::regex_search(request_line(r), re) ? 1 : 0;
    EXPECT_EQ(n, wanted.get<int>()) << pattern;
  }
  qv::test::SandboxProcess& hub = qv::test::engine_sandbox();
  if (expect.contains("groups")) {
    const Json groups = hub.request("GET", "/pipelines/" + pipeline + "/config/groups", nullptr, token).json();
    if (auto d = qv::test::json_subset_diff(expect["groups"], groups)) ADD_FAILURE() << "groups: " << *d;
  }
  if (expect.contains("jobs")) {
    const Json jobs = hub.request("GET", "/api/jobs/?pipeline_id=" + pipeline, nullptr, token).json();
    if (auto d = qv::test::json_subset_diff(qv::test::with_hub_ids(expect["jobs"], pipeline, token),
                                            jobs.value("items", Json::array())))
      ADD_FAILURE() << "jobs: " << *d;
  }
  if (expect.contains("storedEntities")) {
    const Json listed = hub.request("GET", "/pipelines/" + pipeline + "/entities", nullptr, token).json();
    const Json wanted = qv::test::with_hub_ids(expect["storedEntities"], pipeline, token);
    for (const auto& [name, entity] : wanted.items()) {
      const Json* found = nullptr;
      for (const auto& item : listed)
        if (item["entity"].value("entityName", "") == name) found = &item["entity"];
      if (!found)
        ADD_FAILURE() << "the hub holds no entity " << name;
      else if (auto d = qv::test::json_subset_diff(entity, *found))
        ADD_FAILURE() << "stored " << name << ": " << *d;
    }
  }
}

class FixtureRun : public ::testing::TestWithParam<std::string> {};

TEST_P(FixtureRun, HubReceivesTheExpectedEntities) {
  const Json c = Json::parse(qv::read_file(fixtures_dir() + "/runs/" + GetParam() + ".json"));
  qv::test::EngineRunArgs run_args;
  run_args.token = qv::test::fresh_hub_state();
  for (const auto& rule : c.value("failRules", Json::array())) qv::test::engine_sandbox().fail(rule);
  if (c.contains("sandboxSettings")) qv::test::engine_sandbox().control("POST", "/__sandbox/settings", c["sandboxSettings"]);
  // What the hub holds before the run (e.g. a group that already exists).
  for (const auto& r : c.value("hubBefore", Json::array()))
    ASSERT_LT(qv::test::engine_sandbox().request(r.at("method"), r.at("path"), r.value("body", Json()), run_args.token).status,
              300);
  qv::test::engine_sandbox().clear_journal();
  run_args.pipeline = c.at("pipeline");
  run_args.source_schema = c.at("sourceSchema");
  run_args.target_schema = c.value("targetSchema", run_args.source_schema);
  run_args.source_type = c.value("sourceType", "SQL");
  run_args.target_type = c.value("targetType", "SQL");
  if (c.contains("yaml") && !c["yaml"].is_null()) run_args.yaml_file = fixtures_dir() + "/" + c["yaml"].get<std::string>();
  run_args.skip_errors = c.value("skipErrors", true);
  run_args.chunk_size = c.value("chunkSize", 50);
  run_args.create_tables = c.value("createTables", false);
  run_args.enable_scheduling = c.value("enableScheduling", true);
  run_args.scheduler_direct = c.value("schedulerDirect", true);

  qv::test::RunOutcome run = qv::test::run_engine(run_args);
  // What the run sent (the checks below make requests of their own).
  const Json journal = qv::test::journal_requests();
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
      by_name.emplace(e.value("entityName", ""), e);  // as created; later requests update
    }
  if (expect.contains("entityNames")) EXPECT_EQ(names, expect["entityNames"]);
  if (expect.contains("chunkSizes")) {
    Json sizes = Json::array();
    for (const auto& chunk : chunks) sizes.push_back(chunk.size());
    EXPECT_EQ(sizes, expect["chunkSizes"]);
  }
  const Json wanted_entities = qv::test::with_hub_ids(expect.value("entities", Json::object()), run_args.pipeline,
                                                      run_args.token);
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
    for (const auto& r : journal) {
      std::string line = r.value("method", "") + " " + r.value("path", "");
      std::string query;
      const Json params = r.value("query", Json::object());
      for (const auto& [k, v] : params.items())
        query += (query.empty() ? "?" : "&") + k + "=" + (v.is_string() ? v.get<std::string>() : v.dump());
      seen.push_back(line + query);
    }
    EXPECT_EQ(seen, expect["requests"]);
  }
  check_hub_side(expect, journal, run_args.pipeline, run_args.token);
  if (expect.contains("progress"))
    if (auto diff = qv::test::json_subset_diff(expect["progress"], run.progress->to_json()))
      ADD_FAILURE() << "progress: " << *diff;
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
      if (auto diff = qv::test::json_subset_diff(ids_assigned_by_hub(sent), *found))
        ADD_FAILURE() << "stored " << name << ": " << *diff;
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
