// The scheduler client: job bodies and their checks, the base URL it
// resolves, the readiness wait and job requests against the in-process
// sandbox (its scheduler at its own paths and under the hub's "/horlo").
#include <gtest/gtest.h>

#include <chrono>

#include "core/text.h"
#include "hub/horlo_client.h"
#include "hub/scheduler_session.h"
#include "log/log.h"
#include "sandbox/in_process_hub.h"

using qv::Json;

namespace {

// Fills only the task type and schedule config, so every other field of the request keeps its
// default.
qv::ScheduleJobRequest job_request(const char* task_type, Json config) {
  qv::ScheduleJobRequest s;
  s.task_type = task_type;
  s.schedule_config = std::move(config);
  return s;
}

const Json kCron = {{"cron_expression", "0 2 * * *"}};

TEST(HorloJobs, BodiesCarryTheFieldsInOrderWithDefaults) {
  const Json entity = qv::build_entity_job("p1", "e1", job_request("entity_redo", kCron));
  // The name comes from the task type and the entity, here "Redo for e1". The defaults are a null
  // description, no snapshot, enabled, and the UPSERT write method.
  EXPECT_EQ(entity, Json::parse(R"({"name": "Redo for e1", "description": null, "task_type": "entity_redo",
      "pipeline_id": "p1", "entity_ids": ["e1"], "with_snapshot": false, "enabled": true,
      "snapshot_write_method": "UPSERT", "cron_expression": "0 2 * * *"})"));
  Json keys = Json::array();
  // Checks the key order as well: the body keeps its fields in the order they were added.
  for (const auto& [k, v] : entity.items()) keys.push_back(k);
  EXPECT_EQ(keys, Json::parse(R"(["name", "description", "task_type", "pipeline_id", "entity_ids", "with_snapshot",
      "enabled", "snapshot_write_method", "cron_expression"])"));

  qv::ScheduleJobRequest both = job_request("pipeline_enter_maintenance",
                                  {{"cron_expression", "1 1 * * *"}, {"schedule", {{"hour", 3}}}});
  both.description = "window";
  both.snapshot_write_method = "INSERT";
  const Json pipeline = qv::build_pipeline_job("p1", both);
  EXPECT_EQ(pipeline["name"], "Enter Maintenance for pipeline p1");
  EXPECT_EQ(pipeline["description"], "window");
  EXPECT_EQ(pipeline["cron_expression"], "1 1 * * *") << "cron wins over schedule";
  EXPECT_FALSE(pipeline.contains("schedule"));
  EXPECT_FALSE(pipeline.contains("entity_ids") || pipeline.contains("group_ids"));

  qv::ScheduleJobRequest structured = job_request("group_start", {{"schedule", {{"days_of_week", {"monday"}}, {"hour", 6}}}});
  // An empty name counts as none, so the generated name "Start for groups: g1" is used.
  structured.name = "";
  const Json group = qv::build_group_job("p1", "g1", structured);
  EXPECT_EQ(group["group_ids"], Json::array({"g1"}));
  EXPECT_EQ(group["name"], "Start for groups: g1");
  EXPECT_FALSE(group.contains("cron_expression"));
  EXPECT_EQ(group["schedule"]["hour"], 6);

  const Json five = qv::build_group_job("p1", Json::array({"a", "b", "c", "d", "e"}), job_request("group_stop", kCron));
  // The name lists at most three groups: with five, it shows a, b, c and then "and 2 more".
  EXPECT_EQ(five["name"], "Stop for groups: a, b, c and 2 more");
  EXPECT_EQ(qv::group_list_text({"a", "b", "c"}), "a, b, c");
}

// Each build is refused with its own message before any request exists. Write methods are
// case-sensitive, and the group message adds "in schedule_config".
TEST(HorloJobs, RefusedArgumentsNameTheirFault) {
  struct Case {
    std::function<Json()> build;
    const char* message;
  };
  qv::ScheduleJobRequest lower = job_request("entity_start", kCron);
  lower.snapshot_write_method = "upsert";
  const Case cases[] = {
      {[] { return qv::build_entity_job("p1", "", job_request("entity_start", kCron)); },
       "Both pipeline_id and entity_id are required"},
      {[] { return qv::build_pipeline_job("", job_request("pipeline_start", kCron)); }, "pipeline_id is required"},
      {[] { return qv::build_group_job("p1", Json::array(), job_request("group_start", kCron)); },
       "Both pipeline_id and group_ids are required"},
      {[] { return qv::build_group_job("p1", Json::array({"g1", 2}), job_request("group_start", kCron)); },
       "group_ids must be a string or a list of strings"},
      {[] { return qv::build_entity_job("p1", "e1", job_request("group_start", kCron)); },
       "Invalid task_type for entity: group_start"},
      {[] { return qv::build_group_job("p1", "g1", job_request("entity_start", kCron)); },
       "Invalid task_type for group: entity_start"},
      {[] { return qv::build_pipeline_job("p1", job_request("pipeline_explode", kCron)); },
       "Invalid task_type for pipeline: pipeline_explode"},
      {[lower] { return qv::build_entity_job("p1", "e1", lower); },
       "Invalid snapshot_write_method: upsert. Must be 'INSERT' or 'UPSERT'"},
      {[] { return qv::build_entity_job("p1", "e1", job_request("entity_start", Json::object())); },
       "Either cron_expression or schedule must be provided"},
      {[] { return qv::build_group_job("p1", "g1", job_request("group_start", Json::object())); },
       "Either cron_expression or schedule must be provided in schedule_config"},
  };
  for (const auto& c : cases) {
    try {
      c.build();
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const qv::ScheduleArgumentError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(HorloClientAddress, GivenOrDerivedFromTheHub) {
  struct Case {
    std::optional<std::string> base, vantor;
    bool use_ssl;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, "https://hub.example:1717/api/", false, "https://hub.example:1717/horlo/"},
      {"http://sched:9000", "https://hub.example:1717", false, "http://sched:9000/"},
      {"http://sched:9000/", std::nullopt, true, "https://sched:9000/"},
      {"", "http://hub.example", true, "https://hub.example/horlo/"},
  };
  for (const auto& c : cases) {
    qv::HorloClientOptions options;
    options.base_url = c.base;
    options.vantor_url = c.vantor;
    options.use_ssl = c.use_ssl;
    qv::HorloClient client(options);
    EXPECT_EQ(client.base_url(), c.expected);
    // The session's client checks certificates only when use_ssl is set.
    EXPECT_EQ(client.session().client->verify_ssl(), c.use_ssl) << "certificates are checked only with SSL";
  }
}

class HorloClientAgainstTheSandbox : public ::testing::Test {
 protected:
  // The in-process hub is built first, so session_ can be taken from it as the next member.
  qv::sandbox::InProcessHub hub_;
  qv::HubSession session_ = hub_.session();
  std::vector<std::string> lines_;
  // Collects whole log lines at Info and above. The destructor removes the handler, because it
  // captures this.
  int handler_ = qv::add_log_handler([this](qv::LogLevel, const std::string& line) { lines_.push_back(line); },
                                     qv::LogLevel::Info);
  ~HorloClientAgainstTheSandbox() override { qv::remove_log_handler(handler_); }

  // An empty base_url makes the client derive its address from the hub, giving kBaseUrl followed
  // by /horlo/.
  qv::HorloClient client(const std::string& base_url = "") {
    return qv::HorloClient::beside_hub(session_, base_url, session_.token);
  }
  // Counts GET requests whose path contains api/jobs/, which are the readiness probes of
  // wait_for_horlo.
  int probes() {
    int n = 0;
    for (const auto& r : hub_.journal())
      n += r.value("method", "") == "GET" && r.value("path", "").find("api/jobs/") != std::string::npos;
    return n;
  }
  bool logged(const std::string& needle) const {
    for (const auto& l : lines_)
      if (l.find(needle) != std::string::npos) return true;
    return false;
  }
};

TEST_F(HorloClientAgainstTheSandbox, WaitsUntilTheSchedulerAnswersAndPausesOnlyBetweenAttempts) {
  // The first probe succeeds, so exactly one request is sent and no pause is taken.
  EXPECT_TRUE(client().wait_for_horlo(5, std::chrono::milliseconds(50)));
  EXPECT_EQ(probes(), 1);
  EXPECT_TRUE(logged("Horlo is available (attempt 1/5)"));

  hub_.clear_journal();
  hub_.control("POST", "/__sandbox/settings", {{"schedulerAvailable", false}});
  const auto start = std::chrono::steady_clock::now();
  // Three failed attempts with a 100 ms pause give only two pauses, between the attempts, so the
  // wait lasts at least 200 ms and stays under 300 ms.
  EXPECT_FALSE(client().wait_for_horlo(3, std::chrono::milliseconds(100)));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(probes(), 3);
  EXPECT_GE(elapsed, std::chrono::milliseconds(200));
  EXPECT_LT(elapsed, std::chrono::milliseconds(300)) << "no pause after the last attempt";
  EXPECT_TRUE(logged("Horlo returned status 503 (attempt 3/3)"));
  EXPECT_TRUE(logged("Retrying in 0.1 seconds..."));
  EXPECT_TRUE(logged("Horlo is not available after 3 attempts"));
}

TEST_F(HorloClientAgainstTheSandbox, JobsGoToOneStoreDirectlyOrThroughTheHub) {
  // The in-process scheduler answers at the hub's own address and below /horlo.
  qv::HorloClient direct = client(qv::sandbox::InProcessHub::kBaseUrl);
  qv::HorloClient via_hub = client();
  EXPECT_EQ(via_hub.base_url(), std::string(qv::sandbox::InProcessHub::kBaseUrl) + "/horlo/");
  const Json created = direct.create_entity_schedule("7f3c1a20-crm-0001", "ent-crm-customers",
                                                     job_request("entity_snapshot", kCron));
  ASSERT_TRUE(created.contains("id"));
  // The id is read whether the scheduler returns it as a string or as a number.
  const std::string id = created["id"].is_string() ? created["id"].get<std::string>() : created["id"].dump();
  EXPECT_EQ(via_hub.get_job(id)["task_type"], "entity_snapshot");
  EXPECT_TRUE(logged("Creating new job: Snapshot for ent-crm-customers"));
  // The delete answers 204, which the client returns as null. The direct read that follows fails,
  // showing that both addresses use one store.
  EXPECT_TRUE(via_hub.delete_job(id).is_null()) << "204 reads as null";
  EXPECT_THROW(direct.get_job(id), qv::SchedulerRequestError);

  // Refused arguments send nothing.
  hub_.clear_journal();
  EXPECT_THROW(direct.create_group_schedule("p1", Json::array(), job_request("group_start", kCron)),
               qv::ScheduleArgumentError);
  // The group build fails on the empty group list, so the journal stays empty.
  EXPECT_TRUE(hub_.journal().empty());
}

TEST_F(HorloClientAgainstTheSandbox, AFailedRequestNamesItsUrl) {
  // With the scheduler switched off, requests answer 503, and the error message names the full
  // scheduler URL below /horlo/.
  hub_.control("POST", "/__sandbox/settings", {{"schedulerAvailable", false}});
  try {
    client().request("api/jobs/", "GET");
    ADD_FAILURE() << "no error";
  } catch (const qv::SchedulerRequestError& e) {
    EXPECT_EQ(e.status, 503);
    EXPECT_NE(std::string(e.what()).find("Error making request to " + std::string(qv::sandbox::InProcessHub::kBaseUrl) +
                                         "/horlo/api/jobs/"),
              std::string::npos)
        << e.what();
  }
}

}  // namespace
