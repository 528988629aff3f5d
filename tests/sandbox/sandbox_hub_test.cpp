// The sandbox hub as a separate process: the behaviours that client tests
// rely on (tokens, journal, failure rules, entity store, discovery, scheduler).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "support/sandbox_process.h"
#include "support/sandbox_suite.h"
#include "support/test_data.h"

using qv::Json;
using qv::test::http_request;
using qv::test::HttpResponse;
using qv::test::SandboxProcess;

namespace {

using qv::test::kCrm;

// Starts the sandbox hub as a separate process through SandboxSuite or SandboxProcess and checks
// over plain HTTP the behaviour that client tests depend on. This covers login and token checks by
// bearer header or cookie, pipelines, secret hiding, the request journal, failure rules,
// command-line options and the entity store. It also covers discovery data, certificates,
// scheduler jobs, the first-start password change, settings switches and concurrent requests.
// get_json asserts a 200 from the suite's authenticated call, and source_entity builds a minimal
// entity with one source and one target agent. Control calls under /__sandbox change hub state and
// stay out of the journal.
constexpr const char* kCrmSource = "agt-crm-pg-src";
constexpr const char* kCrmTarget = "agt-wh-snow-tgt";

class SandboxHubTest : public qv::test::SandboxSuite {
 protected:
  // A non-200 answer is recorded as a failure, but the parsed body is still returned so the test
  // keeps running; the path and body go into the failure message.
  Json get_json(const std::string& path) {
    HttpResponse r = call("GET", path);
    EXPECT_EQ(r.status, 200) << path << ": " << r.body;
    return r.json();
  }
  static std::string agent_path(const std::string& agent) {
    return std::string("/pipelines/") + kCrm + "/agents/" + agent;
  }

};

// The target side always uses the CRM target agent; only the source agent can change, which the
// foreign-agent case uses.
Json source_entity(const std::string& name, const std::string& agent = kCrmSource) {
  return {{"entityName", name},
          {"agentEntities",
           {{{"agentId", agent}, {"type", "SingleTable"}, {"entityType", {{"type", "Source"}}}},
            {{"agentId", kCrmTarget}, {"type", "SingleTable"}, {"entityType", {{"type", "Target"}}}}}}};
}

TEST_F(SandboxHubTest, LoginGivesATokenAcceptedAsBearerOrCookie) {
  HttpResponse bad = hub_->request("POST", "/authentication/login",
                                   {{"username", SandboxProcess::kDemoUser}, {"password", "wrong"}});
  EXPECT_EQ(bad.status, 401);
  // A wrong password gets 401 with a non-empty exceptionMessage.
  EXPECT_FALSE(bad.json().value("exceptionMessage", "").empty());

  // No token and an unknown token are both refused.
  EXPECT_EQ(hub_->request("GET", "/pipelines").status, 401);
  EXPECT_EQ(hub_->request("GET", "/pipelines", nullptr, "not-a-token").status, 401);
  HttpResponse with_bearer = call("GET", "/pipelines");
  ASSERT_EQ(with_bearer.status, 200);
  EXPECT_TRUE(with_bearer.json().is_array());
  // The token travels only in the qv-auth cookie, next to another cookie, with no Authorization
  // header.
  HttpResponse with_cookie = http_request("GET", hub_->base_url() + "/pipelines", "",
                                          {{"Cookie", "theme=dark; qv-auth=" + token_}});
  EXPECT_EQ(with_cookie.status, 200);
}

TEST_F(SandboxHubTest, PipelinesListAndDetailAgree) {
  Json list = get_json("/pipelines");
  // The seed holds at least five pipelines, and at least one is in maintenance mode.
  ASSERT_GE(list.size(), 5u);
  bool maintenance_seen = false;
  for (const auto& p : list) {
    Json detail = get_json("/pipelines/" + p["pipelineId"].get<std::string>());
    EXPECT_EQ(detail["name"], p["name"]);
    EXPECT_EQ(detail["isInMaintenanceMode"], p["isInMaintenanceMode"]);
    maintenance_seen = maintenance_seen || p["isInMaintenanceMode"].get<bool>();
  }
  EXPECT_TRUE(maintenance_seen);
  Json crm = get_json(std::string("/pipelines/") + kCrm);
  ASSERT_EQ(crm["targetAgentsInfo"].size(), 1u);
  EXPECT_EQ(crm["targetAgentsInfo"][0]["agentId"], kCrmTarget);
  EXPECT_EQ(call("GET", "/pipelines/no-such-pipeline").status, 404);
}

TEST_F(SandboxHubTest, ConfigShowsPasswordsOnlyWhenSecretsAreAsked) {
  auto password_of = [](const Json& config) {
    return config["agents"][0]["hostCredentials"]["password"].get<std::string>();
  };
  std::string base = std::string("/pipelines/") + kCrm + "/config";
  // The default and include_secrets=false both hide the password; both spellings, include_secrets
  // and includeSecrets, reveal it.
  EXPECT_EQ(password_of(get_json(base)), "<hidden>");
  EXPECT_EQ(password_of(get_json(base + "?include_secrets=false")), "<hidden>");
  EXPECT_EQ(password_of(get_json(base + "?include_secrets=true")), "Crm#Repl2024");
  EXPECT_EQ(password_of(get_json(base + "?includeSecrets=true")), "Crm#Repl2024");
  Json config = get_json(base);
  EXPECT_EQ(config["agents"][0]["agentType"], "SOURCE");
  EXPECT_EQ(config["agents"][0]["agentTag"], "postgresql");
  EXPECT_FALSE(config["agents"][0].contains("database"));
}

TEST_F(SandboxHubTest, JournalKeepsRawPathQueryHeadersBodyAndCookies) {
  hub_->clear_journal();
  // The journal keeps the percent-encoded slash in its path, turns the repeated key a into an
  // array and decodes %20 in the query value.
  http_request("PUT", hub_->base_url() + "/pipelines/p%2F1/config/entities?a=1&b=x%20y&a=2",
               R"({"entities": []})",
               {{"Content-Type", "application/json"}, {"X-Trace", "t1"}, {"Cookie", "qv-auth=abc"}});
  // Bytes that are not text and include a zero; the journal keeps them only as rawBodyBase64, with
  // no rawBody and a null body.
  std::string binary("\xff\xfe\x00\x01", 4);
  http_request("PUT", hub_->base_url() + agent_path(kCrmSource) + "/config/certificate/truststore",
               binary, {{"Authorization", "Bearer " + token_}, {"Certificate-Ext", "jks"}});
  hub_->control("GET", "/__sandbox/state");  // control calls are not journaled
  Json journal = hub_->journal();
  // Two entries show that the control call was not journaled.
  ASSERT_EQ(journal.size(), 2u);
  const Json& first = journal[0];
  EXPECT_EQ(first["method"], "PUT");
  EXPECT_EQ(first["path"], "/pipelines/p%2F1/config/entities");
  EXPECT_EQ(first["query"]["a"], Json::array({"1", "2"}));
  EXPECT_EQ(first["query"]["b"], "x y");
  EXPECT_EQ(first["headers"]["x-trace"], "t1");
  EXPECT_EQ(first["body"], Json({{"entities", Json::array()}}));
  EXPECT_EQ(first["rawBody"], R"({"entities": []})");
  EXPECT_EQ(first["cookies"]["qv-auth"], "abc");
  EXPECT_EQ(first["status"], 401);  // "abc" is no token
  EXPECT_EQ(journal[1]["status"], 200);
  EXPECT_FALSE(journal[1].contains("rawBody"));
  EXPECT_EQ(journal[1]["rawBodyBase64"], "//4AAQ==");
  EXPECT_TRUE(journal[1]["body"].is_null());
  hub_->clear_journal();
  EXPECT_TRUE(hub_->journal().empty());
}

TEST_F(SandboxHubTest, FailureRulesHonourMethodTimesAfterAndDrop) {
  hub_->fail({{"method", "GET"}, {"path", "^/pipelines$"}, {"status", 503}, {"times", 1}});
  HttpResponse failed = call("GET", "/pipelines");
  EXPECT_EQ(failed.status, 503);
  EXPECT_EQ(failed.json()["exceptionMessage"], "Injected failure");
  EXPECT_EQ(call("GET", "/pipelines").status, 200);  // times used up

  // The first matching call passes and the second fails with the given body; other paths are not
  // touched.
  hub_->fail({{"path", "/config$"}, {"status", 500}, {"body", {{"message", "boom"}}}, {"after", 1}});
  std::string config = std::string("/pipelines/") + kCrm + "/config";
  EXPECT_EQ(call("GET", config).status, 200);
  HttpResponse second = call("GET", config);
  EXPECT_EQ(second.status, 500);
  EXPECT_EQ(second.json(), Json({{"message", "boom"}}));
  EXPECT_EQ(call("GET", "/pipelines").status, 200);  // other paths unaffected

  hub_->fail({{"path", "/entities$"}, {"drop", true}});
  HttpResponse dropped = call("GET", std::string("/pipelines/") + kCrm + "/entities");
  EXPECT_EQ(dropped.status, 0);
  EXPECT_FALSE(dropped.error.empty());
  EXPECT_EQ(hub_->journal().back()["status"], 0);

  // DELETE on /__sandbox/fail removes the rules, so both failing paths answer 200 again.
  hub_->control("DELETE", "/__sandbox/fail");
  EXPECT_EQ(call("GET", config).status, 200);
  EXPECT_EQ(call("GET", std::string("/pipelines/") + kCrm + "/entities").status, 200);
}

TEST(SandboxHubOptions, FailRulesAndLatencyFromTheCommandLine) {
  // Rules and latency given at start act like ones set later: the first login gets 502 once.
  SandboxProcess hub({"--latency-ms", "150", "--fail",
                      R"({"method": "POST", "path": "^/authentication/login$", "status": 502, "times": 1})"});
  HttpResponse first = hub.request("POST", "/authentication/login",
                                   {{"username", SandboxProcess::kDemoUser},
                                    {"password", SandboxProcess::kDemoPassword}});
  EXPECT_EQ(first.status, 502);
  // Timing starts after the failed login, so only the retry in login_token is measured against the
  // 150 ms.
  auto start = std::chrono::steady_clock::now();
  std::string token = hub.login_token();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
  EXPECT_FALSE(token.empty());
}

TEST(SandboxHubOptions, TokensFileKeepsTokensAcrossARestart) {
  std::string file = ::testing::TempDir() + "/sandbox_tokens.json";
  // Removes any file left by an earlier run, so the first hub starts without stored tokens.
  std::remove(file.c_str());
  std::string token;
  {
    SandboxProcess first({"--tokens-file", file});
    token = first.login_token();
  }
  // A second process with the same file accepts the old token, while one started without the file
  // refuses it.
  SandboxProcess second({"--tokens-file", file});
  EXPECT_EQ(second.request("GET", "/pipelines", nullptr, token).status, 200);
  SandboxProcess without;
  EXPECT_EQ(without.request("GET", "/pipelines", nullptr, token).status, 401);
}

TEST(SandboxHubOptions, AnotherSeedReplacesTheInstalledOne) {
  std::string seed = ::testing::TempDir() + "/tiny_seed.json";
  {
    std::ofstream out(seed);
    // One user, one fixed token mapped to that user and one pipeline, so the listed pipelines must
    // be exactly this one.
    out << R"({"users": [{"username": "solo", "password": "solo-pass", "role": "SUPER_ADMIN"}],
               "fixedTokens": {"fixed-token-1": "solo"},
               "pipelines": [{"pipelineId": "p-1", "name": "Only"}]})";
  }
  SandboxProcess hub({"--seed", seed});
  HttpResponse list = hub.request("GET", "/pipelines", nullptr, "fixed-token-1");
  ASSERT_EQ(list.status, 200);
  ASSERT_EQ(list.json().size(), 1u);
  EXPECT_EQ(list.json()[0]["pipelineId"], "p-1");
  EXPECT_EQ(hub.request("POST", "/authentication/login", {{"username", "solo"}, {"password", "solo-pass"}}).status, 200);
  // A seed path that does not exist makes startup throw.
  EXPECT_THROW(SandboxProcess({"--seed", seed + ".missing"}), std::runtime_error);
}

TEST_F(SandboxHubTest, EntityStoreReplacesByNameAndKeepsTheId) {
  std::string put = std::string("/pipelines/") + kCrm + "/config/entities";
  std::string list = std::string("/pipelines/") + kCrm + "/entities";
  // Seeded entities are counted first, so new ones are looked up at the indices after them in
  // request order.
  size_t seeded = get_json(list).size();
  ASSERT_EQ(call("PUT", put, {{"entities", {source_entity("public.orders"), source_entity("public.audit_log")}}}).status, 200);
  Json stored = get_json(list);
  ASSERT_EQ(stored.size(), seeded + 2);
  std::string orders_id = stored[seeded]["entity"]["entityId"];
  EXPECT_FALSE(orders_id.empty());
  EXPECT_NE(orders_id, stored[seeded + 1]["entity"]["entityId"]);

  // Putting an entity whose name already exists replaces it: the count stays, the id is kept and
  // the new field is stored.
  Json changed = source_entity("public.orders");
  changed["groupId"] = "g-1";
  ASSERT_EQ(call("PUT", put, {{"entities", {changed}}}).status, 200);
  stored = get_json(list);
  ASSERT_EQ(stored.size(), seeded + 2);
  EXPECT_EQ(stored[seeded]["entity"]["entityId"], orders_id);
  EXPECT_EQ(stored[seeded]["entity"]["groupId"], "g-1");

  // An entityId given by the client is kept as is.
  Json given_id = source_entity("public.zones");
  given_id["entityId"] = "client-made-id";
  ASSERT_EQ(call("PUT", put, {{"entities", {given_id}}}).status, 200);
  EXPECT_EQ(get_json(list).back()["entity"]["entityId"], "client-made-id");
  // An empty entity list is accepted.
  EXPECT_EQ(call("PUT", put, {{"entities", Json::array()}}).status, 200);
}

TEST_F(SandboxHubTest, EntityStoreRefusesIncompleteEntitiesAndStoresNothing) {
  std::string put = std::string("/pipelines/") + kCrm + "/config/entities";
  std::string list = std::string("/pipelines/") + kCrm + "/entities";
  size_t before = get_json(list).size();
  Json no_name = source_entity("x");
  no_name.erase("entityName");
  Json no_agents = source_entity("public.no_agents");
  no_agents.erase("agentEntities");
  // The source agent id belongs to no agent of the CRM pipeline.
  Json foreign_agent = source_entity("public.foreign", "agt-shop-mysql-src");
  // Each bad entity follows a valid one; the 400s and the unchanged count show the whole request
  // is refused, not just the bad entity.
  for (const Json& bad : {no_name, no_agents, foreign_agent}) {
    HttpResponse r = call("PUT", put, {{"entities", {source_entity("public.fine"), bad}}});
    EXPECT_EQ(r.status, 400) << bad.dump();
    EXPECT_FALSE(r.json().value("exceptionMessage", "").empty());
  }
  EXPECT_EQ(get_json(list).size(), before);
}

TEST_F(SandboxHubTest, DiscoveryServesSchemasTablesColumnsAndNodeInfo) {
  Json schemas = get_json(agent_path(kCrmSource) + "/discovery/schemas");
  ASSERT_TRUE(schemas["schemas"].is_array());
  std::vector<std::string> names;
  for (const auto& s : schemas["schemas"]) names.push_back(s["schema"]);
  EXPECT_NE(std::find(names.begin(), names.end(), "marketing.eu"), names.end());
  // limit and offset page the schema list.
  EXPECT_EQ(get_json(agent_path(kCrmSource) + "/discovery/schemas?limit=1&offset=1")["schemas"].size(), 1u);

  // `schema` wins over `tableschema`; ids are the Java hash of "schema.table".
  Json tables = get_json(agent_path(kCrmSource) + "/discovery/tables?schema=public&tableschema=sales");
  Json customers;
  for (const auto& t : tables["tables"]) {
    EXPECT_EQ(t["schema"], "public");
    if (t["name"] == "customers") customers = t;
  }
  EXPECT_EQ(customers["id"], -657108208);
  // limit 500 returns 300, so the reporting schema holds 300 tables.
  EXPECT_EQ(get_json(agent_path(kCrmSource) + "/discovery/tables?tableschema=reporting&limit=500&offset=0")["tables"].size(), 300u);

  Json columns = get_json(agent_path(kCrmSource) +
                          "/discovery/columns?tableschema=public&tablename=inventory%2Fstock");
  ASSERT_EQ(columns["columns"].size(), 3u);
  for (const auto& c : columns["columns"]) {
    // Each column carries pairs of names with equal values.
    EXPECT_EQ(c["dataType"], c["type"]);
    EXPECT_EQ(c["charMaxLength"], c["dataLength"]);
    EXPECT_EQ(c["numPrec"], c["numericPrecision"]);
    EXPECT_EQ(c["numScale"], c["numericScale"]);
    EXPECT_EQ(c["position"], c["ordinalPosition"]);
    EXPECT_TRUE(c["id"].is_number_integer());
  }
  EXPECT_EQ(columns["columns"][0]["isPK"], true);
  EXPECT_EQ(columns["columns"][0]["charMaxLength"], 32);
  // An unknown table gives an empty columns list, not an error.
  EXPECT_TRUE(get_json(agent_path(kCrmSource) + "/discovery/columns?tableschema=public&tablename=nope")["columns"].empty());

  Json node = get_json(agent_path(kCrmTarget) + "/discovery/node-info");
  ASSERT_TRUE(node["dataTypesMatrix"].is_array());
  ASSERT_TRUE(node["dataTypeCompatibilityMatrix"].is_object());
  EXPECT_EQ(node["dataTypesMatrix"][0]["quorviaDataType"], "STRING");
}

TEST_F(SandboxHubTest, DiscoveryOfOtherDatabasesAndTheBenchmarkSchema) {
  Json hr = get_json("/pipelines/7f3c1a20-hr-0004/agents/agt-hr-mssql-src/discovery/tables?schema=dbo");
  bool found = false;
  for (const auto& t : hr["tables"])
    if (t["name"] == "orders") found = t["id"] == 2126719938;
  EXPECT_TRUE(found);
  Json erp = get_json("/pipelines/7f3c1a20-erp-0002/agents/agt-erp-db2i-src/discovery/columns?tableschema=ERPLIB&tablename=CUSTMAST");
  // For this source isPK is a string flag, next to a boolean isPrimaryKey.
  EXPECT_EQ(erp["columns"][0]["isPK"], "Y");
  EXPECT_EQ(erp["columns"][0]["isPrimaryKey"], true);
  EXPECT_EQ(erp["columns"][1]["charSet"], "37");
  // Non-ASCII names travel percent-encoded as UTF-8; ids hash code points.
  Json public_tables = get_json(agent_path(kCrmSource) + "/discovery/tables?schema=public");
  Json strasse;
  for (const auto& t : public_tables["tables"])
    if (t["name"] == "straße_kunden") strasse = t;
  EXPECT_EQ(strasse["id"], 2027651885);
  Json umlauts = get_json(agent_path(kCrmSource) + "/discovery/columns?tableschema=public&tablename=stra%C3%9Fe_kunden");
  ASSERT_EQ(umlauts["columns"].size(), 4u);
  EXPECT_EQ(umlauts["columns"][3]["name"], "größe");
  std::string bench = "/pipelines/7f3c1a20-bench-0009/agents/agt-bench-pg-src/discovery/";
  Json tables = get_json(bench + "tables?schema=bench");
  // The benchmark schema has 1000 tables, and the last one has 20 columns.
  ASSERT_EQ(tables["tables"].size(), 1000u);
  Json cols = get_json(bench + "columns?tableschema=bench&tablename=" +
                       tables["tables"][999]["name"].get<std::string>());
  EXPECT_EQ(cols["columns"].size(), 20u);
}

TEST_F(SandboxHubTest, CertificateUploadIsStoredPerAgent) {
  std::string pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  auto upload = [&](const std::string& agent) {
    return http_request("PUT", hub_->base_url() + agent_path(agent) + "/config/certificate/truststore",
                        pem, {{"Authorization", "Bearer " + token_}, {"Certificate-Ext", "PEM"}});
  };
  EXPECT_EQ(upload(kCrmTarget).status, 200);
  // An unknown agent gets 404 and stores nothing, so the state lists exactly one certificate.
  EXPECT_EQ(upload("agt-unknown").status, 404);
  Json state = hub_->control("GET", "/__sandbox/state");
  ASSERT_EQ(state["certificates"].size(), 1u);
  EXPECT_EQ(state["certificates"][0]["agentId"], kCrmTarget);
  // The extension sent as PEM is stored lower-cased, and size equals the uploaded body length.
  EXPECT_EQ(state["certificates"][0]["extension"], "pem");
  EXPECT_EQ(state["certificates"][0]["certificateType"], "truststore");
  EXPECT_EQ(state["certificates"][0]["size"], pem.size());
}

TEST_F(SandboxHubTest, SchedulerJobsAreSharedBetweenDirectAndHorloPaths) {
  Json job = {{"name", "Weekly snapshot"}, {"description", nullptr}, {"task_type", "pipeline_snapshot"},
              {"pipeline_id", kCrm}, {"with_snapshot", true}, {"enabled", false},
              {"snapshot_write_method", "UPSERT"},
              {"schedule", {{"days_of_week", {"monday"}}, {"hour", 3}, {"minute", 30}}}};
  // Seeded totals are read first, so each check compares against them plus one.
  const Json seeded = get_json("/horlo/api/jobs/");
  const Json seeded_crm = get_json(std::string("/api/jobs?pipeline_id=") + kCrm);
  const Json seeded_disabled = get_json("/horlo/api/jobs?enabled=false");
  HttpResponse created = call("POST", "/horlo/api/jobs/", job);
  ASSERT_EQ(created.status / 100, 2);
  Json stored = created.json();
  EXPECT_FALSE(stored.contains("cron_expression"));
  // dump turns the stored id into the text used in the paths below.
  std::string id = stored["id"].dump();

  Json direct = get_json("/api/jobs/" + id);
  EXPECT_EQ(direct["name"], "Weekly snapshot");
  Json listed = get_json(std::string("/api/jobs?pipeline_id=") + kCrm);
  EXPECT_EQ(listed["total"], seeded_crm["total"].get<int>() + 1);
  Json page = get_json("/horlo/api/jobs/?limit=1&offset=1");
  EXPECT_EQ(page["items"].size(), 1u);
  EXPECT_EQ(page["total"], seeded["total"].get<int>() + 1);
  EXPECT_EQ(get_json("/horlo/api/jobs?enabled=false")["total"], seeded_disabled["total"].get<int>() + 1);

  // jobsListForm list makes the /horlo list a bare array instead of a paged object.
  hub_->control("POST", "/__sandbox/settings", {{"jobsListForm", "list"}});
  EXPECT_TRUE(get_json("/horlo/api/jobs/").is_array());
  // The direct path without a token is refused.
  EXPECT_EQ(hub_->request("GET", "/api/jobs/").status, 401);
  // Deleting through /horlo removes the job from the direct path too.
  EXPECT_EQ(call("DELETE", "/horlo/api/jobs/" + id).status, 204);
  EXPECT_EQ(call("GET", "/api/jobs/" + id).status, 404);
}

TEST_F(SandboxHubTest, AdministratorFirstStartChangesThePassword) {
  auto login = [&](const std::string& password) {
    return hub_->request("POST", "/authentication/login", {{"username", "admin"}, {"password", password}});
  };
  HttpResponse first = login("quorvia-initial");
  ASSERT_EQ(first.status, 200);
  // The initial administrator login works but reports that a password change is required.
  EXPECT_EQ(first.json()["changeRequired"], true);
  std::string token = first.json()["apiToken"];
  HttpResponse changed = hub_->request("POST", "/authentication/reset-password",
                                       {{"oldPassword", "quorvia-initial"}, {"newPassword", "abcdefghX1!z"}}, token);
  EXPECT_EQ(changed.status, 200);
  EXPECT_EQ(changed.body, "Password changed");
  // After the change the old password is refused, and a login with the new one no longer requires
  // a change.
  EXPECT_EQ(login("quorvia-initial").status, 401);
  HttpResponse again = login("abcdefghX1!z");
  ASSERT_EQ(again.status, 200);
  EXPECT_EQ(again.json()["changeRequired"], false);
  // A wrong old password gets 400, still using the first login's token.
  EXPECT_EQ(hub_->request("POST", "/authentication/reset-password",
                          {{"oldPassword", "wrong"}, {"newPassword", "abcdefghX1!y"}}, token).status, 400);
}

TEST_F(SandboxHubTest, SwitchesChangeAnswerFormsAndInjectDiscoveryFaults) {
  std::string entities = std::string("/pipelines/") + kCrm + "/entities";
  // entitiesListForm bare gives a plain array and map wraps it under entities; map stays in force
  // for the rest of the test.
  hub_->control("POST", "/__sandbox/settings", {{"entitiesListForm", "bare"}});
  EXPECT_EQ(get_json(entities)[0]["entityId"], "ent-crm-customers");
  hub_->control("POST", "/__sandbox/settings", {{"entitiesListForm", "map"}});
  EXPECT_EQ(get_json(entities)["entities"][0]["entityId"], "ent-crm-customers");
  // Schemas then come as a plain list of strings.
  hub_->control("POST", "/__sandbox/settings", {{"schemasItemForm", "text"}, {"schemasListForm", "list"}});
  EXPECT_TRUE(get_json(agent_path(kCrmSource) + "/discovery/schemas")[0].is_string());

  // noColumnIds drops the ids from the named table's columns, and noColumnsMember drops the
  // columns member; other tables keep theirs.
  hub_->control("POST", "/__sandbox/settings",
                {{"discoveryFaults", {{"noColumnIds", {"public.orders"}}, {"noColumnsMember", {"public.zzz"}}}}});
  Json orders = get_json(agent_path(kCrmSource) + "/discovery/columns?tableschema=public&tablename=orders");
  ASSERT_FALSE(orders["columns"].empty());
  EXPECT_FALSE(orders["columns"][0].contains("id"));
  EXPECT_FALSE(get_json(agent_path(kCrmSource) + "/discovery/columns?tableschema=public&tablename=zzz").contains("columns"));
  EXPECT_TRUE(get_json(agent_path(kCrmSource) + "/discovery/columns?tableschema=public&tablename=customers")["columns"][0].contains("id"));

  // mirrorFilterColumnType copies a filter column's dataType into type; only the source agent
  // entity had a filter, so the target has none.
  hub_->control("POST", "/__sandbox/settings", {{"mirrorFilterColumnType", true}});
  Json filtered = source_entity("public.orders");
  filtered["agentEntities"][0]["entityType"]["filter"] = {
      {"clauses", {{{"column", {{"name", "status"}, {"dataType", "VARCHAR"}}},
                    {"operation", {{"type", "Equals"}, {"filterValue", "open"}}}}}}};
  ASSERT_EQ(call("PUT", std::string("/pipelines/") + kCrm + "/config/entities", {{"entities", {filtered}}}).status, 200);
  Json stored = get_json(entities)["entities"].back()["agentEntities"];
  EXPECT_EQ(stored[0]["entityType"]["filter"]["clauses"][0]["column"]["type"], "VARCHAR");
  EXPECT_FALSE(stored[1]["entityType"].contains("filter"));

  // With entityNameConflict set to reject, a put reusing a seeded name answers 409 instead of
  // replacing.
  hub_->control("POST", "/__sandbox/settings", {{"entityNameConflict", "reject"}});
  std::string put = std::string("/pipelines/") + kCrm + "/config/entities";
  EXPECT_EQ(call("PUT", put, {{"entities", {source_entity("public.customers")}}}).status, 409);
}

TEST_F(SandboxHubTest, ConcurrentClientsAreAllServedAndJournaled) {
  hub_->clear_journal();
  std::atomic<int> answered{0};
  const std::string paths[] = {std::string("/pipelines/") + kCrm + "/entities",
                               agent_path(kCrmSource) + "/discovery/tables?schema=reporting"};
  std::vector<std::thread> clients;
  // 12 threads each make 15 calls, alternating between two paths by thread index; every call must
  // get 200 and a journal entry, 180 in all.
  for (int c = 0; c < 12; ++c)
    clients.emplace_back([&, c] {
      for (int i = 0; i < 15; ++i)
        if (call("GET", paths[c % 2]).status == 200) ++answered;
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(answered.load(), 12 * 15);
  EXPECT_EQ(hub_->journal().size(), 12u * 15u);
}

}  // namespace
