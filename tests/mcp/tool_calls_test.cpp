// Each tool against the in-process sandbox hub: the one request it sends
// (method, raw path, query, body) and what it answers; failing hub calls,
// missing or mistyped arguments and a missing token as "ERROR: " results.
#include <gtest/gtest.h>

#include "hub/vantor_client.h"
#include "mcp_fixture.h"
#include "support/sandbox_process.h"
#include "yaml/yaml.h"

namespace qv::test {
namespace {

// One tool call paired with the single request the sandbox hub must record for it. The argument
// map is passed to the tool exactly as given.
struct Case {
  std::string tool;
  Json args;
  std::string method;
  std::string path;  // raw, percent-encoding kept
  Json query;        // null: no query at all; else the decoded map (a repeated key gives a list)
  Json body;         // expected JSON body; null: none
};

// These are the raw path prefixes of the seeded CRM pipeline and its source agent, used to build
// the expected paths.
const std::string P = std::string("/pipelines/") + kCrm;
const std::string A = P + "/agents/" + kCrmSource;

// Built by a function so that the tool argument and the expected request body come from the same
// text and compare equal.
Json extra_entities() {
  return Json::parse(R"([{"entityName": "public.extra", "agentEntities": [{"agentId": "agt-crm-pg-src"}]}])");
}

// The cases run in order against one fixture and one sandbox, so later cases see changes made by
// earlier ones. Defaults fill the query: discover_schemas gets limit 200 and offset 0,
// discover_tables gets limit 500, and get_notifications gets limit 50 and offset 0. Numbers,
// booleans and enum values become query strings, with enums upper-cased ("insert" gives INSERT,
// "warn" gives the path segment WARN). An empty agent_id is left out of the query.
std::vector<Case> cases() {
  // An id list becomes a repeated entitiesId key. Two copies of one id both stay, an empty list
  // sends no query, and a single id decodes to a plain value, not a list. mark_notifications_read
  // puts one id in the path, sends several in the body, and sends an empty list with no body. Both
  // metrics tools use GET /metrics.
  return {
      {"list_pipelines", {}, "GET", "/pipelines", nullptr, nullptr},
      {"get_pipeline", {{"pipeline_id", kCrm}}, "GET", P, nullptr, nullptr},
      {"get_pipeline_snapshot_status", {{"pipeline_id", kCrm}}, "GET", P + "/snapshot-status", nullptr, nullptr},
      {"reset_pipeline_checkpoint", {{"pipeline_id", kCrm}}, "PATCH", P + "/checkpoint", nullptr, nullptr},
      {"list_pipeline_agents", {{"pipeline_id", kCrm}}, "GET", P + "/agents", nullptr, nullptr},
      {"get_agent", {{"pipeline_id", kCrm}, {"agent_id", kCrmSource}}, "GET", A, nullptr, nullptr},
      {"get_agent_raw", {{"pipeline_id", kCrm}, {"agent_id", kCrmSource}}, "GET", A, {{"includeSecrets", "true"}},
       nullptr},
      {"get_agent_node_info", {{"pipeline_id", kCrm}, {"agent_id", kCrmSource}}, "GET", A + "/discovery/node-info",
       nullptr, nullptr},
      {"discover_schemas", {{"pipeline_id", kCrm}, {"agent_id", kCrmSource}}, "GET", A + "/discovery/schemas",
       {{"limit", "200"}, {"offset", "0"}}, nullptr},
      {"discover_tables", {{"pipeline_id", kCrm}, {"agent_id", kCrmSource}, {"schema_name", "public"}, {"offset", 5}},
       "GET", A + "/discovery/tables", {{"tableschema", "public"}, {"limit", "500"}, {"offset", "5"}}, nullptr},
      {"discover_columns",
       {{"pipeline_id", kCrm}, {"agent_id", kCrmSource}, {"schema_name", "public"}, {"table_name", "customers"}},
       "GET", A + "/discovery/columns", {{"tableschema", "public"}, {"tablename", "customers"}}, nullptr},
      {"assign_agent", {{"pipeline_id", kCrm}, {"agent_id", kCrmSource}, {"agent_type", "source"}}, "PUT", A,
       {{"agentType", "SOURCE"}}, nullptr},
      {"get_pipeline_entities", {{"pipeline_id", kCrm}}, "GET", P + "/entities", nullptr, nullptr},
      {"get_entity", {{"pipeline_id", kCrm}, {"entity_id", kCrmEntity}}, "GET", P + "/entities/" + kCrmEntity, nullptr,
       nullptr},
      {"get_pipeline_entities_status", {{"pipeline_id", kCrm}}, "GET", P + "/entities-status", nullptr, nullptr},
      {"start_sync", {{"pipeline_id", kCrm}}, "POST", P + "/commands/sync/start",
       {{"withSnapshot", "false"}, {"snapshotWriteMethod", "UPSERT"}}, nullptr},
      {"start_sync",
       {{"pipeline_id", kCrm}, {"entity_ids", {kCrmEntity, kCrmEntity}}, {"with_snapshot", true},
        {"snapshot_write_method", "insert"}},
       "POST", P + "/commands/sync/start",
       {{"withSnapshot", "true"}, {"snapshotWriteMethod", "INSERT"}, {"entitiesId", {kCrmEntity, kCrmEntity}}},
       nullptr},
      {"stop_sync", {{"pipeline_id", kCrm}, {"entity_ids", Json::array()}}, "POST", P + "/commands/sync/stop",
       nullptr, nullptr},
      {"stop_sync", {{"pipeline_id", kCrm}, {"entity_ids", {kCrmEntity}}}, "POST", P + "/commands/sync/stop",
       {{"entitiesId", kCrmEntity}}, nullptr},
      {"redo_sync", {{"pipeline_id", kCrm}}, "POST", P + "/commands/sync/redo",
       {{"withSnapshot", "true"}, {"snapshotWriteMethod", "UPSERT"}}, nullptr},
      {"one_time_snapshot", {{"pipeline_id", kCrm}, {"entity_ids", {kCrmEntity}}}, "POST",
       P + "/commands/sync/one-time-snapshot", {{"snapshotWriteMethod", "UPSERT"}, {"entitiesId", kCrmEntity}},
       nullptr},
      {"start_group_sync", {{"pipeline_id", kCrm}, {"group_id", "_default"}}, "POST", P + "/commands/sync/start-group",
       {{"groupId", "_default"}, {"withSnapshot", "false"}}, nullptr},
      {"stop_group_sync", {{"pipeline_id", kCrm}, {"group_id", "_default"}}, "POST", P + "/commands/sync/stop-group",
       {{"groupId", "_default"}}, nullptr},
      {"enter_maintenance_mode", {{"pipeline_id", kCrm}}, "POST", P + "/commands/maintenance/enter", nullptr, nullptr},
      {"exit_maintenance_mode", {{"pipeline_id", kCrm}}, "POST", P + "/commands/maintenance/exit", nullptr, nullptr},
      {"list_groups", {{"pipeline_id", kCrm}}, "GET", P + "/config/groups", nullptr, nullptr},
      {"get_global_config", {}, "GET", "/global-config", nullptr, nullptr},
      {"get_global_config_keys", {}, "GET", "/global-config/keys", nullptr, nullptr},
      {"get_release_channel", {}, "GET", "/global-config/release-channel", nullptr, nullptr},
      {"set_log_level", {{"level", "warn"}}, "PUT", "/global-config/logging/level/WARN", nullptr, nullptr},
      {"get_notifications", {}, "GET", "/notifications", {{"limit", "50"}, {"offset", "0"}}, nullptr},
      {"get_notifications",
       {{"limit", 5}, {"text_to_search", "lag above"}, {"pipeline_id", kCrm}, {"agent_id", ""},
        {"level", {"WARNING", "error"}}, {"from_date", "2026-01-01T00:00:00Z"}},
       "GET", "/notifications",
       {{"limit", "5"}, {"offset", "0"}, {"textToSearch", "lag above"}, {"pipelineId", kCrm},
        {"level", {"WARNING", "ERROR"}}, {"fromDate", "2026-01-01T00:00:00Z"}},
       nullptr},
      {"get_notification", {{"notification_id", "n-0002"}}, "GET", "/notifications/n-0002", nullptr, nullptr},
      {"get_notification_count", {}, "GET", "/notifications/count", nullptr, nullptr},
      {"mark_notifications_read", {{"notification_ids", {"n-0002"}}}, "POST", "/notifications/n-0002/read", nullptr,
       nullptr},
      {"mark_notifications_read", {{"notification_ids", {"n-0001", "n-0002"}}}, "POST", "/notifications/read", nullptr,
       {{"notificationsId", {"n-0001", "n-0002"}}}},
      {"mark_notifications_read", {{"notification_ids", Json::array()}}, "POST", "/notifications/read", nullptr,
       nullptr},
      {"list_mapping_functions", {{"pipeline_id", kCrm}}, "GET", P + "/entities", nullptr, nullptr},
      {"get_pipeline_metrics", {{"pipeline_id", kCrm}}, "GET", std::string("/metrics/") + kCrm, nullptr, nullptr},
      {"get_agent_metrics", {{"pipeline_id", kCrm}, {"agent_id", kCrmSource}}, "GET",
       std::string("/metrics/") + kCrm + "/agents/" + kCrmSource, nullptr, nullptr},
      {"get_entity_metrics", {{"pipeline_id", kCrm}, {"entity_id", kCrmEntity}}, "GET",
       std::string("/metrics/") + kCrm + "/entities/" + kCrmEntity, nullptr, nullptr},
      {"get_global_metrics", {}, "GET", "/metrics", nullptr, nullptr},
      {"get_prometheus_metrics", {}, "GET", "/metrics", nullptr, nullptr},
      {"get_agent_prometheus_metrics", {{"pipeline_id", kCrm}, {"agent_id", kCrmTarget}}, "GET",
       std::string("/metrics/") + kCrm + "/agents/" + kCrmTarget, nullptr, nullptr},
      {"get_vantor_version", {}, "GET", "/version", nullptr, nullptr},
      // Destructive ones last: they change the sandbox for the cases after them.
      {"upsert_entities", {{"pipeline_id", kCrm}, {"entities", extra_entities()}}, "PUT", P + "/config/entities",
       nullptr, {{"entities", extra_entities()}}},
      {"delete_entities", {{"pipeline_id", kCrm}, {"entity_ids", {kCrmEntity}}}, "DELETE", P + "/config/entities",
       nullptr, {{"entitiesId", {kCrmEntity}}}},
      {"unassign_agent", {{"pipeline_id", kCrm}, {"agent_id", kCrmTarget}}, "DELETE",
       P + "/agents/" + kCrmTarget, nullptr, nullptr},
      {"delete_pipeline", {{"pipeline_id", kCrm}}, "DELETE", P, nullptr, nullptr},
  };
}

TEST(McpTools, EachToolSendsItsOneRequest) {
  McpFixture f;
  // The journal is cleared before each case, so only that case's request is checked; a tool that
  // sends none or two fails the size check. A null expected query compares to an empty map. A null
  // expected body also requires an empty raw body. Every request must carry the fixture's login
  // token as a Bearer header.
  for (const auto& c : cases()) {
    // The trace names the tool and its arguments, which tells apart the tools that appear more
    // than once in the table.
    SCOPED_TRACE(c.tool + " " + c.args.dump());
    f.hub.clear_journal();
    auto result = f.call(c.tool, c.args);
    EXPECT_FALSE(result.is_error) << result.text;
    Json journal = f.requests();
    ASSERT_EQ(journal.size(), 1u) << journal.dump(2);
    const Json& r = journal[0];
    EXPECT_EQ(r["method"], c.method);
    EXPECT_EQ(r["path"], c.path);
    EXPECT_EQ(r["query"], c.query.is_null() ? Json::object() : c.query);
    EXPECT_EQ(r["body"], c.body);
    if (c.body.is_null()) {
      EXPECT_EQ(r.value("rawBody", std::string()), "");
    }
    EXPECT_EQ(r["headers"].value("authorization", std::string()), "Bearer " + f.logged_in->token);
  }
}

// Answers are the hub's JSON indented by 2; Prometheus text passes through.
TEST(McpTools, AnswersAreIndentedJsonOrTheMetricsText) {
  McpFixture f;
  auto pipelines = f.call("list_pipelines");
  ASSERT_FALSE(pipelines.is_error);
  Json parsed = Json::parse(pipelines.text);
  // The answer text must equal its own parse dumped with indent 2, which shows it is exactly the
  // hub's JSON reformatted.
  EXPECT_EQ(pipelines.text, parsed.dump(2));
  EXPECT_EQ(parsed[0]["pipelineId"], kCrm);

  auto text = f.call("get_prometheus_metrics");
  // rfind at position 0 checks a prefix: the text tool passes the Prometheus text through
  // unchanged.
  EXPECT_EQ(text.text.rfind("# HELP quorvia_pipelines", 0), 0u) << text.text;
  // The same answer through the JSON tool is a JSON string.
  auto quoted = f.call("get_global_metrics");
  // The JSON tool wraps the same text as a JSON string, so parsing its answer gives exactly the
  // text tool's answer.
  EXPECT_EQ(Json::parse(quoted.text), Json(text.text));
  // A hub that answers JSON on that path: the text tool formats it.
  f.hub.control("POST", "/__sandbox/settings", {{"metricsForm", "json"}});
  auto json_form = f.call("get_prometheus_metrics");
  EXPECT_EQ(Json::parse(json_form.text)["pipelines"], 9) << json_form.text;
  auto agent = f.call("get_agent_prometheus_metrics", {{"pipeline_id", kCrm}, {"agent_id", kCrmSource}});
  EXPECT_TRUE(Json::parse(agent.text).is_object()) << agent.text;
}

TEST(McpTools, IdentifiersArePercentEncodedSegments) {
  McpFixture f;
  // Each identifier is encoded as a single path segment: slash, space, question mark and hash
  // become %2F, %20, %3F and %23. So "a/b c" stays one segment instead of adding a path level, and
  // "?" and "#" cannot start a query or fragment.
  auto result = f.call("get_entity", {{"pipeline_id", "a/b c"}, {"entity_id", "x?y#z"}});
  EXPECT_TRUE(result.is_error);  // the sandbox has no such pipeline
  Json journal = f.requests();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0]["path"], "/pipelines/a%2Fb%20c/entities/x%3Fy%23z");
  f.hub.clear_journal();
  // The result is ignored; only the path of the single request matters, where "fn/1" is encoded
  // the same way.
  f.call("get_mapping_function_code", {{"pipeline_id", kCrm}, {"udf_name", "fn/1"}});
  EXPECT_EQ(f.requests()[0]["path"], P + "/config/entities/mapping-functions/fn%2F1");
}

// An expected refusal. The answer text is compared whole, not just its "ERROR: " prefix.
struct Refusal {
  std::string tool;
  Json args;
  std::string text;  // the whole answer
};

// Arguments are checked before anything is sent.
TEST(McpTools, MissingOrMistypedArgumentsAnswerAnErrorNamingThem) {
  McpFixture f;
  // Null counts as missing, while an empty string gets its own message. Enum values are matched
  // without regard to case ("warn" and "insert" pass in the table above), and the allowed values
  // are listed in upper case. Notification levels allow only INFO, WARNING and ERROR. Even the
  // optional token argument is type-checked.
  const std::vector<Refusal> refusals = {
      {"get_pipeline", Json::object(), "ERROR: Missing required argument 'pipeline_id'"},
      {"get_pipeline", {{"pipeline_id", nullptr}}, "ERROR: Missing required argument 'pipeline_id'"},
      {"get_pipeline", {{"pipeline_id", ""}}, "ERROR: Argument 'pipeline_id' must not be empty"},
      {"get_pipeline", {{"pipeline_id", {1, 2}}}, "ERROR: Argument 'pipeline_id' must be a string"},
      {"get_agent", {{"pipeline_id", kCrm}}, "ERROR: Missing required argument 'agent_id'"},
      {"discover_schemas", {{"pipeline_id", kCrm}, {"agent_id", kCrmSource}, {"limit", "ten"}},
       "ERROR: Argument 'limit' must be an integer"},
      {"start_sync", {{"pipeline_id", kCrm}, {"with_snapshot", "yes"}}, "ERROR: Argument 'with_snapshot' must be a boolean"},
      {"start_sync", {{"pipeline_id", kCrm}, {"snapshot_write_method", "MERGE"}},
       "ERROR: Argument 'snapshot_write_method' must be one of 'UPSERT', 'INSERT'"},
      {"start_sync", {{"pipeline_id", kCrm}, {"entity_ids", "e1"}}, "ERROR: Argument 'entity_ids' must be a list of strings"},
      {"assign_agent", {{"pipeline_id", kCrm}, {"agent_id", kCrmSource}, {"agent_type", "BOTH"}},
       "ERROR: Argument 'agent_type' must be one of 'SOURCE', 'TARGET'"},
      {"set_log_level", {{"level", "LOUD"}}, "ERROR: Argument 'level' must be one of 'TRACE', 'DEBUG', 'INFO', 'WARN', 'ERROR'"},
      {"get_notifications", {{"level", {"DEBUG"}}}, "ERROR: Argument 'level' may hold only 'INFO', 'WARNING', 'ERROR'"},
      {"upsert_entities", {{"pipeline_id", kCrm}, {"entities", {1}}}, "ERROR: Argument 'entities' must be a list of objects"},
      {"mark_notifications_read", Json::object(), "ERROR: Missing required argument 'notification_ids'"},
      {"delete_entities", {{"pipeline_id", kCrm}}, "ERROR: Missing required argument 'entity_ids'"},
      {"list_pipelines", {{"token", {"t"}}}, "ERROR: Argument 'token' must be a string"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.tool + " " + r.args.dump());
    auto result = f.call(r.tool, r.args);
    EXPECT_TRUE(result.is_error);
    EXPECT_EQ(result.text, r.text);
  }
  // The journal stays empty after every refusal, so arguments are checked before any request is
  // built.
  EXPECT_EQ(f.requests().size(), 0u);
}

TEST(McpTools, AFailingHubCallAnswersTheClientsErrorText) {
  McpFixture f;
  // The sandbox fails requests whose path matches "/snapshot-status$", answering status 500 with a
  // JSON message body.
  f.hub.fail({{"path", "/snapshot-status$"}, {"status", 500}, {"body", {{"message", "snapshot store down"}}}});
  auto result = f.call("get_pipeline_snapshot_status", {{"pipeline_id", kCrm}});
  EXPECT_TRUE(result.is_error);
  // The error text starts with the method, the raw path and the status, and also carries the
  // message from the hub's body.
  EXPECT_EQ(result.text.rfind("ERROR: Vantor request GET " + P + "/snapshot-status failed: 500", 0), 0u)
      << result.text;
  EXPECT_NE(result.text.find("snapshot store down"), std::string::npos) << result.text;
  // An unknown entity: the hub's 404 the same way.
  auto missing = f.call("get_entity", {{"pipeline_id", kCrm}, {"entity_id", "nope"}});
  EXPECT_TRUE(missing.is_error);
  // A 404 from the hub becomes an error result the same way, with the status in its text.
  EXPECT_NE(missing.text.find("404"), std::string::npos) << missing.text;
}

TEST(McpTools, WithoutAnyTokenNothingIsSent) {
  McpFixture f;
  // Resetting logged_in leaves the fixture with no login token. The answer names the other places
  // a token can come from, and nothing reaches the hub.
  f.logged_in.reset();
  auto result = f.call("list_pipelines");
  EXPECT_TRUE(result.is_error);
  EXPECT_EQ(result.text,
            "ERROR: Vantor token is required. Pass 'token' in the tool arguments, set the VANTOR_TOKEN environment "
            "variable, or authenticate via the Automator.");
  EXPECT_EQ(f.requests().size(), 0u);
  // A token argument is enough.
  auto with_token = f.call("list_pipelines", {{"token", f.hub.session().token}});
  EXPECT_FALSE(with_token.is_error) << with_token.text;
}

TEST(McpTools, UnknownToolIsRaisedForTheProtocolLayer) {
  McpFixture f;
  // An unknown name throws UnknownTool instead of returning an error result, so the protocol layer
  // can answer it; nothing is sent to the hub.
  EXPECT_THROW(f.call("no_such_tool"), mcp::UnknownTool);
  EXPECT_EQ(f.requests().size(), 0u);
}

// The export reads the hub named by base_url with the caller's token on a
// client of its own: the installed client (shared by routes and runs) stays.
TEST(McpTools, ExportReadsThePipelineOfBaseUrlAndLeavesTheInstalledClient) {
  // This seeded pipeline is in maintenance mode and is used below to check the export refusal.
  const char* kHrPipeline = "7f3c1a20-hr-0004";  // in maintenance mode in the seed
  SandboxProcess remote;
  McpFixture f;
  const std::string token = remote.login_token();
  // The fixture's login keeps the fixture hub's client but holds the remote hub's token, so only a
  // request to base_url can authenticate with it.
  f.logged_in = HubSession{f.hub.make_client(), token};
  // The installed client points to a host under the reserved .invalid domain, so any request
  // through it would fail.
  auto installed = std::make_shared<VantorClient>("http://installed.invalid:1717");
  set_vantor_client(installed);
  // The export builds its own client for base_url and uses the caller's token, leaving the
  // installed client alone.
  auto result = f.call("export_pipeline_yaml", {{"pipeline_id", kCrm}, {"base_url", remote.base_url()}});
  ASSERT_FALSE(result.is_error) << result.text;
  // The answer opens with a comment header of dashes and states the hub URL, followed by YAML that
  // parses to a map.
  EXPECT_EQ(result.text.rfind("# ---------------------------------------------------------------\n", 0), 0u);
  EXPECT_NE(result.text.find("# Vantor URL     : " + remote.base_url() + "\n"), std::string::npos) << result.text;
  const Json doc = yaml_load(result.text);
  EXPECT_EQ(doc["exportMetadata"]["pipelineId"], kCrm);
  // Tables are grouped by schema, so public.customers is found under public, then tables, then
  // custom.
  EXPECT_EQ(doc["public"]["tables"]["custom"]["customers"]["entityName"], "public.customers");
  // The installed client is still the same shared pointer after the export.
  EXPECT_EQ(vantor_client(), installed);
  EXPECT_EQ(f.requests().size(), 0u) << "only the hub of base_url is read";
  // The flag is assigned, not or-ed, so the last request to the entities path decides whether the
  // caller's token was sent.
  bool entities_read = false;
  for (const auto& r : remote.journal())
    if (r.value("path", "") == std::string("/pipelines/") + kCrm + "/entities")
      entities_read = r["headers"].value("authorization", "") == "Bearer " + token;
  EXPECT_TRUE(entities_read);

  // A pipeline in maintenance mode is refused with the full message shown below.
  auto refused = f.call("export_pipeline_yaml", {{"pipeline_id", kHrPipeline}, {"base_url", remote.base_url()}});
  EXPECT_TRUE(refused.is_error);
  EXPECT_EQ(refused.text, std::string("ERROR: Pipeline ") + kHrPipeline +
                              " is currently in maintenance mode and cannot be backed up. Exit maintenance mode on "
                              "Vantor and try again.");
  // base_url has no default: leaving it out is refused as a missing argument.
  auto missing = f.call("export_pipeline_yaml", {{"pipeline_id", kCrm}});
  EXPECT_EQ(missing.text, "ERROR: Missing required argument 'base_url'");
}

}  // namespace
}  // namespace qv::test
