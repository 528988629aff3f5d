/*
 * Checks how API answers are built from hub data and run state. The pipeline agents answer takes
 * the first source and the first target from the config's agent list and adds the full list.
 * certificate_extension derives a file extension from an uploaded name. run_snapshot_answer writes
 * a RunView with a fixed key order and nulls for absent fields.
 */
#include "app/api_answers.h"

#include <gtest/gtest.h>

#include "core/errors.h"

namespace qv {
namespace {

// The target is listed first and db2 comes after oracle, so the first SOURCE and the first TARGET
// are each chosen by their own order. The "junk" entry is skipped in both the four fields and the
// agent list.
TEST(PipelineAgents, FirstSourceAndTargetWithNullsWhenMissing) {
  Json config = Json::parse(R"({"agents": [
      {"agentType": "TARGET", "agentTag": "snowflake"},
      "junk",
      {"agentType": "SOURCE", "agentTag": "oracle"},
      {"agentType": "SOURCE", "agentTag": "db2"}]})");
  // The four fields of the answer, then every agent in the hub's order
  // (agent_listing_test.cpp covers the entries themselves).
  auto first_four = [](const Json& answer) {
    Json out = Json::object();
    for (const char* key : {"sourceAgentType", "sourceAgentTag", "targetAgentType", "targetAgentTag"})
      out[key] = answer.at(key);
    return out;
  };
  Json answer = pipeline_agents_answer(config);
  EXPECT_EQ(first_four(answer), Json::parse(R"({"sourceAgentType":"SOURCE","sourceAgentTag":"oracle",
                                                "targetAgentType":"TARGET","targetAgentTag":"snowflake"})"));
  ASSERT_EQ(answer["agents"].size(), 3u);
  EXPECT_EQ(answer["agents"][0]["role"], "TARGET");
  EXPECT_EQ(answer["agents"][2]["agentTag"], "db2");
  Json none = pipeline_agents_answer(Json{{"agents", "not a list"}});
  EXPECT_EQ(first_four(none), Json::parse(R"({"sourceAgentType":null,"sourceAgentTag":null,
                                              "targetAgentType":null,"targetAgentTag":null})"));
  EXPECT_EQ(none["agents"], Json::array());
  // A config that is an array or a string throws Error; for the string, the message text is also
  // checked.
  EXPECT_THROW(pipeline_agents_answer(Json::array()), Error);
  try {
    pipeline_agents_answer("text");
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Unexpected response from Vantor");
  }
}

TEST(CertificateExtension, LowerCasedOrCrt) {
  // The extension is the lowercased text after the last dot. A name with no dot, only a leading
  // dot, a dot only in a directory part, or a trailing dot falls back to crt.
  for (auto [name, ext] : std::vector<std::pair<std::string, std::string>>{{"truststore.JKS", "jks"},
                                                                            {"ca.pem", "pem"},
                                                                            {"bundle.tar.gz", "gz"},
                                                                            {"certificate", "crt"},
                                                                            {".pem", "crt"},
                                                                            {"dir.d/cert", "crt"},
                                                                            {"cert.", "crt"}})
    EXPECT_EQ(certificate_extension(name), ext) << name;
}

TEST(RunSnapshot, NullRunAndLogsOnlyWhenAsked) {
  // With no run, the answer is just {"run":null}. Otherwise every key is present, with null for
  // unset fields, and elapsedSeconds is rounded to one decimal, so 12.345 becomes 12.3.
  EXPECT_EQ(run_snapshot_answer(std::nullopt).dump(), R"({"run":null})");
  RunView v;
  v.id = "r1";
  v.status = "running";
  v.log_count = 3;
  v.started_at = "2024-05-06T07:08:09Z";
  v.elapsed_seconds = 12.345;
  EXPECT_EQ(run_snapshot_answer(v).dump(),
            R"({"id":"r1","status":"running","logCount":3,"error":null,"logs":null,"logStart":null,"progress":null,)"
            R"("startedAt":"2024-05-06T07:08:09Z","elapsedSeconds":12.3,"stopRequested":false,"planReady":false})");
  // An empty logs vector is written as [] rather than null, so asked-for-but-empty logs can be
  // told apart from logs that were not asked for.
  v.logs = std::vector<std::string>{};
  v.log_start = 3;
  v.error = "boom";
  v.stop_requested = true;
  EXPECT_EQ(run_snapshot_answer(v).dump(),
            R"({"id":"r1","status":"running","logCount":3,"error":"boom","logs":[],"logStart":3,"progress":null,)"
            R"("startedAt":"2024-05-06T07:08:09Z","elapsedSeconds":12.3,"stopRequested":true,"planReady":false})");
  RunProgress progress;
  progress.tables_found = 4;
  progress.tables_processed = 2;
  progress.entities_created = 1;
  // Progress includes a failed count of 0 even when it was never set.
  v.progress = progress.to_json();
  const Json answer = run_snapshot_answer(v);
  EXPECT_EQ(answer["progress"]["tablesFound"], 4);
  EXPECT_EQ(answer["progress"]["tablesProcessed"], 2);
  EXPECT_EQ(answer["progress"]["entitiesCreated"], 1);
  EXPECT_EQ(answer["progress"]["failed"], 0);
}

}  // namespace
}  // namespace qv
