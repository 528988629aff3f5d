// The hub overview against the in-process sandbox hub (totals from the seed,
// a scheduler that is down or answers in another form, pipelines whose
// configuration or entities cannot be read), and its pure rules.
#include <gtest/gtest.h>

#include <mutex>

#include "app/hub_overview.h"
#include "core/text.h"
#include "log/log.h"
#include "sandbox/in_process_hub.h"
#include "support/test_data.h"

namespace qv {
namespace {

using qv::test::kCrm;

using sandbox::InProcessHub;



// Prefers "pipelineId", then "id", and gives an empty string when neither is present.
std::string seed_pipeline_id(const Json& p) { return p.value("pipelineId", p.value("id", std::string())); }

// Warning lines logged while the object lives.
class Warnings {
 public:
  // Lines are joined with newlines into one text, so a needle may span several lines.
  Warnings() {
    id_ = add_log_handler(
        [this](LogLevel, const std::string& line) {
          std::lock_guard<std::mutex> lock(mu_);
          text_ += line + "\n";
        },
        LogLevel::Warning);
  }
  ~Warnings() { remove_log_handler(id_); }
  bool has(const std::string& needle) const {
    std::lock_guard<std::mutex> lock(mu_);
    return text_.find(needle) != std::string::npos;
  }

 private:
  int id_ = 0;
  mutable std::mutex mu_;
  std::string text_;
};

class HubOverview : public ::testing::Test {
 protected:
  InProcessHub hub;
  HubSession session = hub.session();

  // Every test builds its overview through this one call against the fixture's hub.
  Json summary() { return get_environment_summary(session, InProcessHub::kBaseUrl, false, std::nullopt); }
  // Returns a copy of the row whose id matches, or null when no row does.
  Json row(const Json& overview, const std::string& id) {
    for (const auto& p : overview["pipelines"])
      if (p["id"] == id) return p;
    return nullptr;
  }
};

TEST_F(HubOverview, TotalsAddUpThePipelinesOfTheHub) {
  const Json overview = summary();
  const Json& pipelines = test::sandbox_seed()["pipelines"];
  size_t agents = 0, entities = 0, enabled = 0;
  for (const auto& p : pipelines) {
    agents += p.value("agents", Json::array()).size();
    entities += p.value("entities", Json::array()).size();
  }
  // A job without an "enabled" field counts as enabled.
  for (const auto& job : test::sandbox_seed()["jobs"]) enabled += job.value("enabled", true) ? 1 : 0;
  ASSERT_GT(entities, 0u);
  // This guard makes the seed hold a disabled job, so enabled and total counts cannot coincide by
  // chance.
  ASSERT_LT(enabled, test::sandbox_seed()["jobs"].size()) << "the seed has a disabled job";

  // The schedules total counts only enabled jobs, not all jobs.
  EXPECT_EQ(overview["totals"], (Json{{"pipelines", pipelines.size()}, {"agents", agents}, {"entities", entities},
                                      {"schedules", enabled}}));
  ASSERT_EQ(overview["pipelines"].size(), pipelines.size());
  for (size_t i = 0; i < pipelines.size(); ++i) {
    const Json& seeded = pipelines[i];
    const Json& listed = overview["pipelines"][i];
    EXPECT_EQ(listed["id"], seed_pipeline_id(seeded));  // the hub's order
    EXPECT_EQ(listed["name"], seeded["name"]);
    EXPECT_EQ(listed["agentCount"], seeded.value("agents", Json::array()).size());
    EXPECT_EQ(listed["entityCount"], seeded.value("entities", Json::array()).size());
    ASSERT_EQ(listed["agents"].size(), seeded.value("agents", Json::array()).size());
    for (size_t a = 0; a < listed["agents"].size(); ++a) {
      const Json& agent = seeded["agents"][a];
      // An agent without a status is listed with status null.
      EXPECT_EQ(listed["agents"][a], (Json{{"tag", agent["agentTag"]}, {"type", agent["agentType"]},
                                           {"status", agent.value("status", Json(nullptr))}}));
    }
  }
  EXPECT_EQ(overview["services"]["horlo"],
            (Json{{"available", true}, {"totalJobs", test::sandbox_seed()["jobs"].size()}, {"enabledJobs", enabled}}));
  std::vector<std::string> keys;
  for (auto it = overview.begin(); it != overview.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"totals", "pipelines", "services"}));

  // Two hub calls per pipeline and one scheduler call, with the token.
  size_t configs = 0, scheduler = 0;
  for (const auto& e : hub.journal()) {
    const std::string path = e["path"];
    // The bool from ends_with adds 0 or 1, so configs counts the config requests.
    configs += path.ends_with("/config");
    if (path == "/horlo/api/jobs/") {
      ++scheduler;
      // The scheduler call carries the session token both as a bearer header and as the qv-auth
      // cookie, with no query.
      EXPECT_EQ(e["headers"]["authorization"], "Bearer " + session.token);
      EXPECT_EQ(e["cookies"]["qv-auth"], session.token);
      EXPECT_TRUE(e["query"].empty());
    }
  }
  EXPECT_EQ(configs, pipelines.size());
  EXPECT_EQ(scheduler, 1u);
}

TEST_F(HubOverview, SchedulerDownLeavesItUnavailable) {
  // The three rules are an error status, a dropped connection and a 200 answer that is not JSON.
  // Each leaves the scheduler unavailable with zero counts and a warning, while the pipeline part
  // is still built.
  for (const Json& rule : {Json{{"path", "^/horlo/api/jobs"}, {"status", 503}},
                           Json{{"path", "^/horlo/api/jobs"}, {"drop", true}},
                           Json{{"path", "^/horlo/api/jobs"}, {"status", 200}, {"rawBody", "<html>down</html>"}}}) {
    hub.control("DELETE", "/__sandbox/fail");
    hub.fail(rule);
    Warnings warnings;
    const Json overview = summary();
    EXPECT_EQ(overview["services"]["horlo"], (Json{{"available", false}, {"totalJobs", 0}, {"enabledJobs", 0}}))
        << rule.dump();
    EXPECT_EQ(overview["totals"]["schedules"], 0) << rule.dump();
    EXPECT_EQ(overview["totals"]["pipelines"], test::sandbox_seed()["pipelines"].size()) << "the rest of the overview stays";
    EXPECT_TRUE(warnings.has("Failed to fetch Horlo jobs: ")) << rule.dump();
  }
}

TEST_F(HubOverview, SchedulerListFormsGiveTheSameCounts) {
  // The reference counts come from the default list form, before any setting is changed.
  const Json expected = summary()["services"]["horlo"];
  for (const char* form : {"list", "data", "items"}) {
    hub.control("POST", "/__sandbox/settings", {{"jobsListForm", form}});
    EXPECT_EQ(summary()["services"]["horlo"], expected) << form;
  }
}

TEST_F(HubOverview, APipelineThatCannotBeReadIsStillListed) {
  const Json before = row(summary(), kCrm);
  ASSERT_GT(before["agentCount"].get<int>(), 0);
  ASSERT_GT(before["entityCount"].get<int>(), 0);

  hub.fail({{"path", "^/pipelines/" + kCrm + "/config$"}, {"status", 500}});
  Json overview = summary();
  Json crm = row(overview, kCrm);
  // A failed config read zeroes only the agent fields, and the entity count is still read.
  EXPECT_EQ(crm["agentCount"], 0);
  EXPECT_TRUE(crm["agents"].empty());
  EXPECT_EQ(crm["entityCount"], before["entityCount"]);

  hub.control("DELETE", "/__sandbox/fail");
  hub.fail({{"path", "^/pipelines/" + kCrm + "/entities$"}, {"status", 500}});
  crm = row(summary(), kCrm);
  EXPECT_EQ(crm["agentCount"], before["agentCount"]);
  // A failed entities read zeroes only the entity count.
  EXPECT_EQ(crm["entityCount"], 0);

  // Only a failing pipeline list fails the overview.
  hub.fail({{"path", "^/pipelines$"}, {"status", 500}});
  // This rule comes on top of the entities rule, which was never cleared, yet only the pipeline
  // list failure makes the call throw.
  EXPECT_THROW(summary(), VantorRequestError);
}

TEST_F(HubOverview, EntityListFormsAreCountedAlike) {
  const Json expected = row(summary(), kCrm)["entityCount"];
  // Each entity list shape must give the same count as the default shape.
  for (const char* form : {"bare", "map", "wrapped"}) {
    hub.control("POST", "/__sandbox/settings", {{"entitiesListForm", form}});
    EXPECT_EQ(row(summary(), kCrm)["entityCount"], expected) << form;
  }
}

TEST(HubOverviewRules, SchedulerStatsFromAnswers) {
  struct Case {
    const char* body;
    bool available;
    long long total, enabled;
  };
  // A positive numeric total overrides the list size, while 0 or a string falls back to the list
  // length. A job counts as enabled unless "enabled" is false. A non-list "items" falls through to
  // "data". An object with neither list, or an answer that is not a container, is unavailable, but
  // an empty array is available with zeros.
  for (const Case& c : std::vector<Case>{
           {R"({"items": [{"enabled": true}, {}, {"enabled": false}], "total": 10})", true, 10, 2},
           {R"({"items": [{"enabled": true}, {}, {"enabled": false}], "total": 0})", true, 3, 2},
           {R"({"items": [{}, {}], "total": "7"})", true, 2, 2},
           {R"([{"enabled": false}, {"enabled": true}])", true, 2, 1},
           {R"({"data": [{}], "total": 5})", true, 1, 1},
           {R"({"items": {"a": 1}, "data": [{}, {}]})", true, 2, 2},
           {R"({"jobs": []})", false, 0, 0},
           {R"([])", true, 0, 0},
           {R"("text")", false, 0, 0},
       }) {
    SchedulerStats s = scheduler_stats_from_answer(Json::parse(c.body));
    EXPECT_EQ(s.available, c.available) << c.body;
    EXPECT_EQ(s.total_jobs, c.total) << c.body;
    EXPECT_EQ(s.enabled_jobs, c.enabled) << c.body;
  }
}

TEST(HubOverviewRules, ServiceAddressAndVerification) {
  struct Case {
    std::string base;
    std::optional<std::string> url;
  };
  // Trailing slashes, even doubled ones, are trimmed before the path is appended. An empty base
  // gives nullopt.
  for (const Case& c : std::vector<Case>{{"", std::nullopt},
                                         {"http://hub:1717", "http://hub:1717/horlo"},
                                         {"https://hub:1717/", "https://hub:1717/horlo"},
                                         {"https://hub.example/vantor//", "https://hub.example/vantor/horlo"}})
    EXPECT_EQ(build_service_url(c.base, "/horlo"), c.url) << c.base;

  struct Verify {
    std::string url;
    bool skip, verify;
  };
  // Skipping turns verification off only for https, matched without regard to case. Plain http and
  // an empty address are always verified.
  for (const Verify& v : std::vector<Verify>{{"https://hub/horlo", true, false},
                                             {"HTTPS://hub/horlo", true, false},
                                             {"https://hub/horlo", false, true},
                                             {"http://hub/horlo", true, true},
                                             {"", true, true}})
    EXPECT_EQ(should_verify(v.url, v.skip), v.verify) << v.url << " " << v.skip;

  // Nothing to ask without an address; nothing is raised either.
  EXPECT_FALSE(fetch_horlo_stats("", false, "t").available);
}

TEST(HubOverviewRules, EntityAnswersAreNormalised) {
  // Entries wrapped in "entity" are unwrapped, non-objects like 3 or "x" are dropped, and an
  // object holding an "entities" list is read the same way.
  EXPECT_EQ(pipeline_entities_from_answer(Json::parse(R"([{"entity": {"entityId": "a"}}, {"entityId": "b"}, 3])")),
            Json::parse(R"([{"entityId": "a"}, {"entityId": "b"}])"));
  EXPECT_EQ(pipeline_entities_from_answer(Json::parse(R"({"entities": [{"entityId": "c"}, "x"]})")).size(), 1u);
  Warnings warnings;
  // Any other object gives an empty list plus a warning that quotes it in compact JSON.
  EXPECT_TRUE(pipeline_entities_from_answer(Json::parse(R"({"unexpected": true})")).empty());
  EXPECT_TRUE(warnings.has("Unexpected entities response format: {\"unexpected\":true}"));
}

}  // namespace
}  // namespace qv
