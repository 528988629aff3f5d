// The in-process sandbox hub against the sandbox hub process: the same calls
// leave the same journal entries and get the same answers; failure rules,
// dropped connections, switches, latency and tokens behave alike.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "core/errors.h"
#include "hub/agents_api.h"
#include "hub/discovery_api.h"
#include "hub/entities_api.h"
#include "hub/functions_api.h"
#include "hub/pipelines_api.h"
#include "hub/scheduler_api.h"
#include "hub/settings_api.h"
#include "hub/sync_api.h"
#include "hub/target_tables_api.h"
#include "sandbox/in_process_hub.h"
#include "support/sandbox_process.h"
#include "support/test_data.h"

using qv::Json;
using qv::sandbox::InProcessHub;
using qv::test::SandboxProcess;

namespace {

using qv::test::kCrm;

// Runs one fixed series of typed client calls against both the sandbox hub process and the
// in-process hub, and requires equal journals and equal answers. It then checks that failure
// rules, dropped requests, settings switches, refused tokens, start options and session lifetime
// behave alike on each. Side wraps a hub session, a scheduler session and a journal reader, so
// run_calls and the loops can treat both hubs the same way. comparable strips what may differ
// before journal entries are compared. The suite fixture starts one of each hub for all its tests
// and resets both before every test.
const std::string kSource = "agt-crm-pg-src";
const std::string kTarget = "agt-wh-snow-tgt";

// One hub seen through typed calls: the process or the in-process one.
struct Side {
  qv::HubSession hub;
  qv::SchedulerSession scheduler;
  // A callable rather than a snapshot, so each call reads the hub's journal as it is at that
  // moment.
  std::function<Json()> journal;
};

// A request as both hubs must have received it: tokens, sequence numbers and
// the headers a client library adds on its own left out.
Json comparable(const Json& entry, const std::string& token) {
  // Only the listed fields are copied, so any other field in an entry is ignored by the
  // comparison.
  Json out = Json::object();
  for (const char* key : {"method", "path", "query", "body", "rawBody", "rawBodyBase64", "status"})
    if (entry.contains(key)) out[key] = entry[key];
  Json headers = Json::object();
  for (const char* name : {"authorization", "content-type", "accept-encoding", "certificate-ext", "content-length"}) {
    // A header absent from the entry stays absent rather than becoming empty, so presence must
    // also match.
    if (!entry["headers"].contains(name)) continue;
    std::string value = entry["headers"][name];
    // Only an exact bearer match with this side's own token is masked, so the two hubs' different
    // tokens compare equal while any other value still shows.
    if (value == "Bearer " + token) value = "Bearer <token>";
    headers[name] = value;
  }
  out["headers"] = headers;
  // Entries without cookies compare as an empty object; token-valued cookies are masked in this
  // copy only, not in the journal.
  Json cookies = entry.value("cookies", Json::object());
  for (auto& [k, v] : cookies.items())
    if (v == token) v = "<token>";
  out["cookies"] = cookies;
  return out;
}

// The calls compared: one of each kind of request (query in the path and as
// parameters, repeated keys, raw bytes, DELETE with a body, empty JSON body,
// an expected 404, the scheduler at its own paths and under /horlo).
std::vector<Json> run_calls(const Side& s) {
  // Answers are kept in call order so the test can compare them index by index; the same order
  // fixes the order of journal entries.
  std::vector<Json> answers;
  auto keep = [&](Json answer) { answers.push_back(std::move(answer)); };
  keep(qv::get_pipelines(s.hub));
  keep(qv::get_pipeline_config_without_secrets(s.hub, kCrm));
  keep(qv::get_agent_raw(s.hub, kCrm, kSource));
  keep(qv::get_agent_tables(s.hub, kCrm, kSource, "public"));
  keep(qv::get_table_columns(s.hub, kCrm, kSource, "public", "inventory/stock"));
  keep(qv::get_node_info(s.hub, kCrm, kTarget));
  // Three raw bytes including a zero byte; the length-taking constructor is needed or the string
  // would end at the zero.
  keep(qv::put_agent_certificate(s.hub, kCrm, kTarget, "truststore", std::string("\x00\x01\xfe", 3), "der"));
  keep(qv::start_sync(s.hub, kCrm, {"ent-crm-customers"}, true, "INSERT"));
  keep(qv::reset_pipeline_checkpoint(s.hub, kCrm));
  // The absent table must throw; the error's body is kept as the answer, so the 404 body itself is
  // compared between hubs.
  try {
    qv::get_target_table(s.hub, kCrm, "ANALYTICS", "not/there", true);
    ADD_FAILURE() << "an absent table was found";
  } catch (const qv::VantorRequestError& e) {
    keep(Json::parse(e.body));
  }
  // Put then get of the same section, so the second answer shows whether the written value was
  // stored.
  keep(qv::put_global_config_section(s.hub, qv::GlobalConfigSection::LoggingLevel, {{"value", "ERROR"}}));
  keep(qv::get_global_config_section(s.hub, qv::GlobalConfigSection::LoggingLevel));
  // The same jobs are read once through the scheduler session and once through the hub session.
  keep(qv::get_jobs(s.scheduler, std::nullopt, true));
  keep(qv::get_scheduler_jobs(s.hub));
  // The delete comes before the entity list, so the last answer shows the list after the delete.
  keep(qv::delete_entities(s.hub, kCrm, {"ent-crm-customers"}));
  keep(qv::get_pipeline_entities(s.hub, kCrm));
  return answers;
}

class InProcessHubLikeProcess : public ::testing::Test {
 protected:
  // Static, so both hubs start once for the whole suite; the raw pointers made here are deleted in
  // TearDownTestSuite.
  static void SetUpTestSuite() {
    process_ = new SandboxProcess();
    in_process_ = new InProcessHub();
  }
  static void TearDownTestSuite() {
    delete process_;
    delete in_process_;
  }
  void SetUp() override {
    // Both hubs are brought back to their starting state before each test, so changes made by one
    // test do not reach the next.
    process_->control("POST", "/__sandbox/reset");
    in_process_->control("POST", "/__sandbox/reset");
  }

  // Logs in anew on each call, so every test gets a fresh token; the journal lambda reads through
  // the static pointer and must not run after TearDownTestSuite.
  static Side process_side() {
    std::string token = process_->login_token();
    auto client = std::make_shared<qv::VantorClient>(process_->base_url());
    return {{client, token}, qv::make_scheduler_session(process_->base_url(), token, false, false),
            [] { return process_->journal(); }};
  }
  static Side in_process_side() {
    qv::HubSession hub = in_process_->session();
    // The scheduler session is built from the hub session's token, so both sessions of this side
    // act as the same login.
    return {hub, in_process_->scheduler(hub.token), [] { return in_process_->journal(); }};
  }

  static inline SandboxProcess* process_ = nullptr;
  static inline InProcessHub* in_process_ = nullptr;
};

TEST_F(InProcessHubLikeProcess, SameCallsLeaveTheSameJournalAndGetTheSameAnswers) {
  Side real = process_side();
  Side local = in_process_side();
  // Cleared after the sides are built, so the login requests made while building them are not
  // compared.
  process_->clear_journal();
  in_process_->clear_journal();
  std::vector<Json> real_answers = run_calls(real);
  std::vector<Json> local_answers = run_calls(local);

  Json real_journal = real.journal(), local_journal = local.journal();
  // Sizes must match first; ASSERT stops the test, so the index loop never reads past the shorter
  // journal.
  ASSERT_EQ(real_journal.size(), local_journal.size());
  for (size_t i = 0; i < real_journal.size(); ++i)
    EXPECT_EQ(comparable(local_journal[i], local.hub.token), comparable(real_journal[i], real.hub.token))
        << "request " << i << ": " << real_journal[i]["method"] << " " << real_journal[i]["path"];
  ASSERT_EQ(real_answers.size(), local_answers.size());
  for (size_t i = 0; i < real_answers.size(); ++i) EXPECT_EQ(local_answers[i], real_answers[i]) << "answer " << i;
}

TEST_F(InProcessHubLikeProcess, FailureRulesFailTheCallAlike) {
  // Login requests made by the side constructors do not match this path, so the single use is left
  // for the first get_pipelines.
  Json rule = {{"method", "GET"}, {"path", "^/pipelines$"}, {"status", 503}, {"times", 1}};
  process_->fail(rule);
  in_process_->fail(rule);
  Side real = process_side(), local = in_process_side();
  for (const Side* side : {&real, &local}) {
    try {
      qv::get_pipelines(side->hub);
      ADD_FAILURE() << "the failure rule did not answer";
    } catch (const qv::VantorRequestError& e) {
      EXPECT_EQ(e.status, 503);
      std::string text = e.what();
      // rfind at position 0 checks that the message starts with this prefix; the URL after it
      // differs between hubs and is not compared.
      EXPECT_EQ(text.rfind("Vantor request GET /pipelines failed: 503 Server Error: Service Unavailable for url: ", 0), 0u)
          << text;
      EXPECT_NE(text.find(" | Response: {\"exceptionMessage\":\"Injected failure\"}"), std::string::npos) << text;
    }
    // The second call must succeed, and the journal's last entry, that call, must show 200.
    EXPECT_TRUE(qv::get_pipelines(side->hub).is_array()) << "the rule answers once only";
    Json last = side->journal().back();
    EXPECT_EQ(last["status"], 200);
  }
}

TEST_F(InProcessHubLikeProcess, ADroppedRequestIsAFailureWithoutAnswer) {
  // No method is given, so the rule matches any method on a path ending in /entities.
  Json rule = {{"path", "/entities$"}, {"drop", true}, {"times", 1}};
  process_->fail(rule);
  in_process_->fail(rule);
  Side real = process_side(), local = in_process_side();
  for (const Side* side : {&real, &local}) {
    try {
      qv::get_pipeline_entities(side->hub, kCrm);
      ADD_FAILURE() << "a dropped request answered";
    } catch (const qv::VantorRequestError& e) {
      // Status 0 stands for a request that got no HTTP answer, both in the error and in the
      // journal entry.
      EXPECT_EQ(e.status, 0) << e.what();
      EXPECT_EQ(std::string(e.what()).rfind("Vantor request GET /pipelines/" + kCrm + "/entities failed: ", 0), 0u);
    }
    EXPECT_EQ(side->journal().back()["status"], 0);
  }
}

TEST_F(InProcessHubLikeProcess, SwitchesAndRefusedTokensAnswerAlike) {
  // Both hubs get the same version form before the sessions are made; their version answers must
  // then be equal and an object.
  process_->control("POST", "/__sandbox/settings", {{"versionForm", "map"}, {"version", "2.2.9"}});
  in_process_->control("POST", "/__sandbox/settings", {{"versionForm", "map"}, {"version", "2.2.9"}});
  Side real = process_side(), local = in_process_side();
  EXPECT_EQ(qv::get_vantor_version(local.hub), qv::get_vantor_version(real.hub));
  EXPECT_TRUE(qv::get_vantor_version(local.hub).is_object());

  qv::HubSession stale_local = in_process_->session_with_token("stale-token");
  // A token neither hub issued; the process side reuses its real client with only the token
  // swapped.
  qv::HubSession stale_real{real.hub.client, "stale-token"};
  for (const qv::HubSession* stale : {&stale_local, &stale_real}) {
    try {
      qv::get_pipelines(*stale);
      ADD_FAILURE() << "an unknown token was accepted";
    } catch (const qv::VantorRequestError& e) {
      EXPECT_EQ(e.status, 401);
      EXPECT_NE(std::string(e.what()).find("401 Client Error: Unauthorized"), std::string::npos) << e.what();
    }
  }
}

TEST(InProcessHub, TheSchedulerAnswersUnderHorloAndAtItsOwnPathsFromOneStore) {
  InProcessHub sandbox;
  qv::HubSession hub = sandbox.session();
  Json job = {{"name", "Nightly stop"},  {"description", nullptr},         {"task_type", "pipeline_stop"},
              {"pipeline_id", kCrm},      {"with_snapshot", false},         {"enabled", true},
              {"snapshot_write_method", "UPSERT"}, {"schedule", {{"days_of_week", {"monday"}}, {"hour", 1}, {"minute", 5}}}};
  // A job made through the in-process scheduler must be listed through the hub's /horlo path,
  // which shows that both paths read one store.
  Json created = qv::create_job(sandbox.scheduler(hub.token), job);
  Json via_hub = qv::get_pipeline_jobs(qv::scheduler_via_hub(hub, hub.token), kCrm);
  bool found = false;
  for (const auto& j : via_hub["items"])
    if (j["id"] == created["id"]) {
      found = true;
      // Created with a schedule object, so the listed job must not carry a cron_expression.
      EXPECT_FALSE(j.contains("cron_expression")) << "a job made with a schedule gained a cron_expression";
    }
  EXPECT_TRUE(found);
  // The last journal entry shows the list went through /horlo/api/jobs/.
  EXPECT_EQ(sandbox.journal().back()["path"], "/horlo/api/jobs/");
}

TEST(InProcessHub, SchedulerFailuresNameTheUrl) {
  InProcessHub sandbox;
  qv::SchedulerSession scheduler = sandbox.scheduler(sandbox.session().token);
  try {
    qv::get_job(scheduler, "999");
    ADD_FAILURE() << "an unknown job was found";
  } catch (const qv::SchedulerRequestError& e) {
    EXPECT_EQ(e.status, 404);
    // The message names the full URL twice: once after the request prefix and once after the
    // status text.
    EXPECT_EQ(std::string(e.what()),
              std::string("Error making request to ") + InProcessHub::kBaseUrl +
                  "/api/jobs/999: 404 Client Error: Not Found for url: " + InProcessHub::kBaseUrl + "/api/jobs/999");
  }
  // A bad token still gets an HTTP answer, so the probe reports Answered with 401 but not
  // available.
  qv::SchedulerProbe refused = qv::probe_scheduler(sandbox.scheduler("not-a-token"));
  EXPECT_EQ(refused.outcome, qv::SchedulerProbe::Outcome::Answered);
  EXPECT_EQ(refused.status, 401);
  EXPECT_FALSE(refused.available());
}

TEST(InProcessHub, StartOptionsApply) {
  // The first member is the seed path, and empty keeps the installed seed. The 60 is the latency
  // the timing check below expects. The one failure rule answers /version with 500.
  InProcessHub slow({"", 60, {Json{{"path", "^/version$"}, {"status", 500}}}});
  qv::HubSession hub = slow.session();
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(qv::get_pipelines(hub).is_array());
  // Each request waits at least the latency, so even one call takes 60 ms or more.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(60));
  EXPECT_THROW(qv::get_vantor_version(hub), qv::VantorRequestError);

  // Asking for a session for an unknown user name throws.
  EXPECT_THROW(slow.session("nobody"), qv::Error);
  EXPECT_THROW(InProcessHub({"/no/such/seed.json"}), qv::Error);
  // A rule whose path "(" is no valid regular expression makes construction fail.
  EXPECT_THROW(InProcessHub({"", 0, {Json{{"path", "("}}}}), qv::Error);
}

TEST(InProcessHub, StateOutlivesTheHubObjectForSessionsMadeBefore) {
  // The session is made inside the block and used after the InProcessHub is destroyed, so the
  // session must keep the hub's state alive on its own.
  qv::HubSession hub;
  {
    InProcessHub sandbox;
    hub = sandbox.session();
  }
  EXPECT_TRUE(qv::get_pipelines(hub).is_array());
}

}  // namespace
