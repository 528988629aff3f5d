// Sandbox hub calls behind the export, import and assistant tools:
// partitions, synchronisation state, audit settings, hub-wide settings,
// users, OIDC, notifications and metrics.
#include <gtest/gtest.h>

#include "support/sandbox_process.h"
#include "support/sandbox_suite.h"
#include "support/test_data.h"

using qv::Json;
using qv::test::HttpResponse;
using qv::test::SandboxProcess;

namespace {

using qv::test::kCrm;


class SandboxOperationsTest : public qv::test::SandboxSuite {
 protected:
  // Sends one PUT that sets the entity list from `names`, binding each entity to the single agent
  // agt-crm-pg-src.
  void put_entities(const Json& names) {
    Json entities = Json::array();
    // The triple braces make agentEntities an array holding one object, not a bare object.
    for (const auto& n : names)
      entities.push_back({{"entityName", n}, {"agentEntities", {{{"agentId", "agt-crm-pg-src"}}}}});
    ok("PUT", std::string("/pipelines/") + kCrm + "/config/entities", {{"entities", entities}});
  }
};

// Covers four things: partition count and order for a numeric column, bounds written as text for
// TIMESTAMP and DATE columns, the effect of the column type on the range, and the answer shapes
// chosen through the sandbox settings.
TEST_F(SandboxOperationsTest, PartitionsRespectTheLimitTheColumnTypeAndTheAnswerForm) {
  std::string path = std::string("/pipelines/") + kCrm + "/config/entities/ent-crm-customers/compute-logical-partitions";
  // With a limit of 3 on an INTEGER column there must be exactly 3 partitions, numbered from 1,
  // and the first must end below where the second starts, so neighbouring ranges never overlap.
  Json numeric = ok("POST", path, {{"maxPartitionsNumber", 3}, {"column", {{"id", 1}, {"name", "customer_id"}, {"dataType", "INTEGER"}}}});
  ASSERT_EQ(numeric["partitions"].size(), 3u);
  EXPECT_EQ(numeric["partitions"][0]["id"], 1);
  EXPECT_LT(numeric["partitions"][0]["endValue"].get<long>(), numeric["partitions"][1]["startValue"].get<long>());
  // Temporal bounds come back as strings: TIMESTAMP bounds carry a time of day, while DATE bounds
  // are plain dates.
  Json times = ok("POST", path, {{"maxPartitionsNumber", 2}, {"column", {{"name", "created_at"}, {"dataType", "TIMESTAMP"}}}});
  EXPECT_EQ(times["partitions"][0]["startValue"], "2020-01-01 00:00:00");
  EXPECT_EQ(times["partitions"][1]["endValue"], "2024-12-31 23:59:59");
  Json dates = ok("POST", path, {{"maxPartitionsNumber", 2}, {"column", {{"name", "opened_on"}, {"dataType", "DATE"}}}});
  EXPECT_EQ(dates["partitions"][0]["startValue"], "2020-01-01");
  // A small-integer column holds fewer values than an integer column.
  Json small = ok("POST", path, {{"maxPartitionsNumber", 1}, {"column", {{"name", "age_group"}, {"dataType", "SMALLINT"}}}});
  // With a limit of 1 each answer is a single partition spanning its type's whole range, so the
  // two end values can be compared directly.
  Json whole = ok("POST", path, {{"maxPartitionsNumber", 1}, {"column", {{"name", "customer_id"}, {"dataType", "INTEGER"}}}});
  EXPECT_LT(small["partitions"][0]["endValue"].get<long>(), whole["partitions"][0]["endValue"].get<long>());
  // A limit of 0 is refused with 400, and an unknown entity id gives 404 even when the body is
  // valid.
  EXPECT_EQ(call("POST", path, {{"maxPartitionsNumber", 0}, {"column", {{"dataType", "INTEGER"}}}}).status, 400);
  EXPECT_EQ(call("POST", std::string("/pipelines/") + kCrm + "/config/entities/nope/compute-logical-partitions",
                 {{"maxPartitionsNumber", 2}, {"column", {{"dataType", "INTEGER"}}}}).status, 404);

  // In the "keys" form, partitions is an object whose keys are the JSON text of each partition, so
  // the first key is parsed back to read its startValue; a VARCHAR column starts at "A".
  hub_->control("POST", "/__sandbox/settings", {{"partitionsForm", "keys"}});
  Json keyed = ok("POST", path, {{"maxPartitionsNumber", 2}, {"column", {{"dataType", "VARCHAR"}}}});
  ASSERT_TRUE(keyed["partitions"].is_object());
  EXPECT_EQ(Json::parse(keyed["partitions"].begin().key())["startValue"], "A");
  // In the "wrapped" form, each array element holds its partition under a "partition" member.
  hub_->control("POST", "/__sandbox/settings", {{"partitionsForm", "wrapped"}});
  EXPECT_TRUE(ok("POST", path, {{"maxPartitionsNumber", 1}, {"column", {{"dataType", "INTEGER"}}}})["partitions"][0].contains("partition"));
}

TEST_F(SandboxOperationsTest, SyncCommandsChangeTheEntityStatus) {
  put_entities({"public.orders", "public.audit_log"});
  std::string base = std::string("/pipelines/") + kCrm;
  // Fetches entities-status again on every call; std::map's operator[] yields false for a name
  // that is not listed, so an EXPECT_FALSE also passes for an absent entity.
  auto active = [&] {
    std::map<std::string, bool> out;
    for (const auto& st : ok("GET", base + "/entities-status")) out[st["entityName"]] = st["isSyncActive"];
    return out;
  };
  EXPECT_FALSE(active()["public.customers"]);
  // entitiesId limits the start to that entity, so customers turns active while orders stays
  // inactive.
  ok("POST", base + "/commands/sync/start?withSnapshot=true&snapshotWriteMethod=UPSERT&entitiesId=ent-crm-customers");
  EXPECT_TRUE(active()["public.customers"]);
  EXPECT_FALSE(active()["public.orders"]);
  // The entity may also be named through the entity parameter with INSERT as write method, and
  // starting an entity that is already active must still succeed.
  ok("POST", base + "/commands/sync/start?withSnapshot=true&entity=ent-crm-customers&snapshotWriteMethod=INSERT");
  ok("POST", base + "/commands/sync/start?withSnapshot=false&snapshotWriteMethod=UPSERT");  // all entities
  EXPECT_TRUE(active()["public.audit_log"]);
  // A stop without parameters must leave every listed entity inactive; the entity name is printed
  // with any failure.
  ok("POST", base + "/commands/sync/stop");
  for (const auto& [name, on] : active()) EXPECT_FALSE(on) << name;
  // An unknown entity id is refused with 404.
  EXPECT_EQ(call("POST", base + "/commands/sync/start?entitiesId=unknown").status, 404);
  // orders was stopped above and is in no named group, so this shows it is started through the
  // _default group.
  ok("POST", base + "/commands/sync/start-group?groupId=_default&withSnapshot=false");
  EXPECT_TRUE(active()["public.orders"]);
}

// Auditing starts disabled; naming the source agent as the audit target is refused with 400.
TEST_F(SandboxOperationsTest, AuditSettingsAcceptOnlyTargetAgents) {
  std::string path = std::string("/pipelines/") + kCrm + "/transactions-audit";
  EXPECT_EQ(ok("GET", path)["enabled"], false);
  Json wrong = {{"enabled", true}, {"targetAgentId", "agt-crm-pg-src"}, {"deepTraceAudit", false}, {"confirmTableCreation", true}};
  EXPECT_EQ(call("PUT", path, wrong).status, 400);
  // The same settings with the target agent are accepted, and GET must return exactly the object
  // that was PUT.
  Json right = wrong;
  right["targetAgentId"] = "agt-wh-snow-tgt";
  ok("PUT", path, right);
  EXPECT_EQ(ok("GET", path), right);
  // Turning auditing off with a null target agent is accepted and read back unchanged.
  Json off = {{"enabled", false}, {"targetAgentId", nullptr}, {"deepTraceAudit", false}, {"confirmTableCreation", true}};
  ok("PUT", path, off);
  EXPECT_EQ(ok("GET", path), off);
}

TEST_F(SandboxOperationsTest, SettingsSectionsRoundTripAnyJsonValue) {
  // The level is compared against the raw body, so it comes back as bare text with no JSON quotes.
  EXPECT_EQ(call("GET", "/global-config/logging/level").body, "INFO");
  ok("PUT", "/global-config/logging/level", "WARN");
  EXPECT_EQ(call("GET", "/global-config/logging/level").body, "WARN");
  // The level can also be set through the path; lowercase debug is stored as DEBUG, while an
  // unknown level such as LOUD gives 400.
  ok("PUT", "/global-config/logging/level/debug");
  EXPECT_EQ(call("GET", "/global-config/logging/level").body, "DEBUG");
  EXPECT_EQ(call("PUT", "/global-config/logging/level/LOUD").status, 400);
  // Any JSON value round-trips through a section unchanged, here an array holding one object.
  ok("PUT", "/global-config/webhooks/dead-letters", Json::array({{{"id", 1}}}));
  EXPECT_EQ(ok("GET", "/global-config/webhooks/dead-letters"), Json::array({{{"id", 1}}}));
  Json keys = ok("GET", "/global-config/keys");
  // std::find compares each element of the keys array with the string, which shows nested sections
  // are listed by slash-joined path.
  EXPECT_NE(std::find(keys.begin(), keys.end(), "thresholds/simulate"), keys.end());
}

TEST_F(SandboxOperationsTest, SmtpPasswordIsHiddenAndKeptWhenLeftOut) {
  // By default the password is masked as "<hidden>"; include_secrets=true reveals it for the
  // suite's own login.
  EXPECT_EQ(ok("GET", "/global-config/smtp")["password"], "<hidden>");
  Json with = ok("GET", "/global-config/smtp?include_secrets=true");
  EXPECT_EQ(with["password"], "Smtp-Alerts-2024");
  // The PUT body leaves the password out entirely, and the stored password must survive while host
  // changes.
  with.erase("password");
  with["host"] = "smtp2.example.com";
  ok("PUT", "/global-config/smtp", with);
  Json after = ok("GET", "/global-config/smtp?include_secrets=true");
  EXPECT_EQ(after["host"], "smtp2.example.com");
  EXPECT_EQ(after["password"], "Smtp-Alerts-2024");
  // A viewer login gets its own token, and include_secrets still masks the password for that
  // token.
  std::string viewer = hub_->request("POST", "/authentication/login",
                                     {{"username", "viewer"}, {"password", "viewer-pass-2024"}}).json()["apiToken"];
  EXPECT_EQ(hub_->request("GET", "/global-config/smtp?include_secrets=true", nullptr, viewer).json()["password"], "<hidden>");
}

TEST_F(SandboxOperationsTest, UsersAreListedImportedCreatedAndUpdated) {
  // The plain listing carries neither passwordHash nor password, while include_secrets=true adds
  // passwordHash.
  Json plain = ok("GET", "/users");
  EXPECT_FALSE(plain[0].contains("passwordHash"));
  EXPECT_FALSE(plain[0].contains("password"));
  EXPECT_TRUE(ok("GET", "/users?include_secrets=true")[0].contains("passwordHash"));

  // The import answers with an array of the users it created.
  Json imported = ok("POST", "/users/import", {{"users", {{{"id", "u-0100"}, {"username", "restored"}, {"passwordHash", "$2a$10$abc"},
                                                           {"role", "VIEWER"}, {"changeRequired", false}, {"isOidcUser", false}}}}});
  ASSERT_TRUE(imported.is_array());
  EXPECT_EQ(imported[0]["username"], "restored");
  // Like the hub, a user without a password hash is passed over in a success
  // that does not name it.
  Json partly = ok("POST", "/users/import", {{"users", {{{"username", "hashless"}, {"role", "VIEWER"}},
                                                         {{"username", "hashed"}, {"passwordHash", "$2a$10$def"}}}}});
  // The answer holds only the hashed entry, even though that entry has no id or role of its own.
  ASSERT_EQ(partly.size(), 1u);
  EXPECT_EQ(partly[0]["username"], "hashed");
  for (const auto& u : ok("GET", "/users")) EXPECT_NE(u["username"], "hashless");
  // With import turned off in the sandbox settings, the route answers 404 even for an empty user
  // list.
  hub_->control("POST", "/__sandbox/settings", {{"usersImportAvailable", false}});
  EXPECT_EQ(call("POST", "/users/import", {{"users", Json::array()}}).status, 404);

  ok("POST", "/users", {{"username", "newbie"}, {"password", "Newbie-Pass-1"}, {"role", "VIEWER"}});
  // Creating a second user with a taken username is refused with 409, whatever its password.
  EXPECT_EQ(call("POST", "/users", {{"username", "newbie"}, {"password", "x"}}).status, 409);
  EXPECT_EQ(hub_->request("POST", "/authentication/login", {{"username", "newbie"}, {"password", "Newbie-Pass-1"}}).status, 200);
  // The imported user has only a hash, so logging in with an empty password fails with 401.
  EXPECT_EQ(hub_->request("POST", "/authentication/login", {{"username", "restored"}, {"password", ""}}).status, 401);
  // The create answer is not used; the id is found by username in the listing and stays empty if
  // no user matches.
  std::string id;
  for (const auto& u : ok("GET", "/users"))
    if (u["username"] == "newbie") id = u["id"];
  // The PUT changes the role along with name fields, and the listing must then show ADMIN for that
  // user.
  ok("PUT", "/users/" + id, {{"role", "ADMIN"}, {"name", "New"}, {"surname", "Bie"}, {"email", "n@example.com"}});
  for (const auto& u : ok("GET", "/users"))
    if (u["username"] == "newbie") {
      EXPECT_EQ(u["role"], "ADMIN");
    }
}

TEST_F(SandboxOperationsTest, OidcSecretsAndMissingSupport) {
  // clientSecret is masked unless include_secrets=true; once OIDC is marked unsupported, both the
  // configuration read and the auth-url write answer 404.
  EXPECT_EQ(ok("GET", "/oidc/configuration")["clientSecret"], "<hidden>");
  EXPECT_EQ(ok("GET", "/oidc/configuration?include_secrets=true")["clientSecret"], "oidc-client-secret-1");
  hub_->control("POST", "/__sandbox/settings", {{"oidcSupported", false}});
  EXPECT_EQ(call("GET", "/oidc/configuration").status, 404);
  EXPECT_EQ(call("PUT", "/oidc/auth-url", {{"url", "x"}}).status, 404);
}

TEST_F(SandboxOperationsTest, NotificationsFilterPageAndMarkRead) {
  // The seed holds 3 notifications; repeating level counts those of either level (2), and the
  // pipeline filter also gives 2.
  EXPECT_EQ(ok("GET", "/notifications?limit=50&offset=0")["total"], 3);
  EXPECT_EQ(ok("GET", "/notifications?limit=50&offset=0&level=WARNING&level=ERROR")["total"], 2);
  EXPECT_EQ(ok("GET", std::string("/notifications?limit=50&offset=0&pipelineId=") + kCrm)["total"], 2);
  // limit and offset page the items: limit 1 from offset 1 returns exactly one item.
  EXPECT_EQ(ok("GET", "/notifications?limit=1&offset=1")["items"].size(), 1u);
  // 2 of the 3 start unread; marking n-0002 drops the count to 1, and POST /notifications/read
  // marks all the rest.
  EXPECT_EQ(ok("GET", "/notifications/count")["unread"], 2);
  ok("POST", "/notifications/n-0002/read");
  EXPECT_EQ(ok("GET", "/notifications/count")["unread"], 1);
  ok("POST", "/notifications/read");
  EXPECT_EQ(ok("GET", "/notifications/count")["unread"], 0);
  // An unknown notification id answers 404.
  EXPECT_EQ(call("GET", "/notifications/n-9999").status, 404);
}

TEST_F(SandboxOperationsTest, MetricsAreTextForTheHubAndAgentsAndJsonOtherwise) {
  // Hub-wide and per-agent metrics are Prometheus-style text and are searched as raw bodies.
  HttpResponse global = call("GET", "/metrics");
  EXPECT_NE(global.body.find("# TYPE quorvia_pipelines gauge"), std::string::npos);
  EXPECT_NE(call("GET", std::string("/metrics/") + kCrm + "/agents/agt-crm-pg-src").body.find("quorvia_agent_up"), std::string::npos);
  // Per-pipeline and per-entity metrics are JSON; the CRM pipeline reports one entity.
  EXPECT_EQ(ok("GET", std::string("/metrics/") + kCrm)["entities"], 1);
  EXPECT_EQ(ok("GET", std::string("/metrics/") + kCrm + "/entities/ent-crm-customers")["entityId"], "ent-crm-customers");
}

}  // namespace
