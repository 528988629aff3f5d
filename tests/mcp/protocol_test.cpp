// The protocol layer: initialize and version negotiation, the JSON-RPC error
// answers, the tool list (names and order, schemas, hints) and resources.
#include <gtest/gtest.h>

#include "mcp_fixture.h"

namespace qv::test {
namespace {

// params is left out when null, so requests without params can be built.
Json request(int id, const std::string& method, const Json& params = nullptr) {
  Json m{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
  if (!params.is_null()) m["params"] = params;
  return m;
}

// One fixture and one ProtocolSession per exchange, so state set by one message is seen by the
// next; ask gives a null Json when the handler answers nothing.
struct Exchange {
  McpFixture f;
  mcp::ProtocolSession session;
  Json ask(const Json& message) {
    auto answer = f.protocol->handle(message, session);
    return answer ? *answer : Json();
  }
};

TEST(McpProtocol, InitializeAnswersTheClientsVersionWhenSupportedElseTheNewest) {
  // The four known versions are answered as asked; an older unknown one and a future one both get
  // "2025-11-25", the newest.
  const std::vector<std::pair<std::string, std::string>> versions = {
      {"2025-11-25", "2025-11-25"}, {"2025-06-18", "2025-06-18"}, {"2025-03-26", "2025-03-26"},
      {"2024-11-05", "2024-11-05"}, {"2024-10-07", "2025-11-25"}, {"2099-01-01", "2025-11-25"}};
  for (const auto& [asked, answered] : versions) {
    // A fresh exchange per version, so each initialize starts on an unused session.
    Exchange x;
    Json answer = x.ask(request(1, "initialize",
                                {{"protocolVersion", asked}, {"capabilities", Json::object()},
                                 {"clientInfo", {{"name", "t"}, {"version", "1"}}}}));
    EXPECT_EQ(answer["result"]["protocolVersion"], answered) << asked;
    // The negotiated version is also stored on the session.
    EXPECT_EQ(x.session.protocol_version, answered);
    EXPECT_EQ(answer["result"]["serverInfo"], Json({{"name", "quorvia-automator"}, {"version", "1.0.0"}}));
    const Json& caps = answer["result"]["capabilities"];
    EXPECT_TRUE(caps.contains("tools"));
    EXPECT_TRUE(caps.contains("resources"));
    // Nothing is announced that the server does not do.
    for (const char* absent : {"prompts", "logging", "completions", "experimental"}) EXPECT_FALSE(caps.contains(absent));
  }
}

struct ErrorCase {
  std::string what;
  Json message;
  int code;
  Json id;
};

TEST(McpProtocol, MalformedMessagesAndUnknownMethodsAnswerJsonRpcErrors) {
  // Codes: -32600 for an invalid request, -32601 for an unknown method, -32602 for bad params,
  // -32002 for an unknown resource; the id is echoed where it can be read and is null otherwise.
  const std::vector<ErrorCase> cases = {
      {"not an object", Json::array({1}), -32600, nullptr},
      {"wrong version", {{"jsonrpc", "1.0"}, {"id", 7}, {"method", "ping"}}, -32600, 7},
      {"method not text", {{"jsonrpc", "2.0"}, {"id", "a"}, {"method", 3}}, -32600, "a"},
      {"null id", {{"jsonrpc", "2.0"}, {"id", nullptr}, {"method", "ping"}}, -32600, nullptr},
      {"params not structured", {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "ping"}, {"params", 5}}, -32600, 2},
      {"unknown method", request(3, "prompts/list"), -32601, 3},
      {"logging not offered", request(4, "logging/setLevel", {{"level", "info"}}), -32601, 4},
      {"initialize without version", request(5, "initialize", {{"capabilities", Json::object()}}), -32602, 5},
      {"unknown tool", request(6, "tools/call", {{"name", "nope"}}), -32602, 6},
      {"tool name missing", request(7, "tools/call", Json::object()), -32602, 7},
      {"arguments not a map", request(8, "tools/call", {{"name", "list_pipelines"}, {"arguments", {1}}}), -32602, 8},
      {"unknown resource", request(9, "resources/read", {{"uri", "quorvia://nothing"}}), -32002, 9},
      {"foreign cursor", request(10, "tools/list", {{"cursor", "abc"}}), -32602, 10},
  };
  // All cases run on one session that was never initialized.
  Exchange x;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Json answer = x.ask(c.message);
    ASSERT_TRUE(answer.contains("error")) << answer.dump();
    EXPECT_EQ(answer["error"]["code"], c.code) << answer.dump();
    EXPECT_EQ(answer["id"], c.id);
    EXPECT_EQ(answer["jsonrpc"], "2.0");
  }
  // The unknown resource's error data carries the uri that was asked for.
  EXPECT_EQ(x.ask(request(11, "resources/read", {{"uri", "quorvia://nothing"}}))["error"]["data"]["uri"],
            "quorvia://nothing");
  // No error case sent anything to the hub.
  EXPECT_EQ(x.f.requests().size(), 0u);
}

TEST(McpProtocol, NotificationsAndResponsesGetNoAnswer) {
  Exchange x;
  // The initialized notification gets no answer but marks the session initialized.
  EXPECT_FALSE(x.f.protocol->handle({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}, x.session));
  EXPECT_TRUE(x.session.initialized);
  EXPECT_FALSE(x.f.protocol->handle(
      {{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", 1}}}}, x.session));
  // A message with an id and a result is a response, and gets no answer.
  EXPECT_FALSE(x.f.protocol->handle({{"jsonrpc", "2.0"}, {"id", 1}, {"result", Json::object()}}, x.session));
  // Ping answers an empty result object.
  EXPECT_EQ(x.ask(request(2, "ping"))["result"], Json::object());
}

// The tools in the order the tool server lists them.
const std::vector<std::string> kToolNames = {
    "list_pipelines", "get_pipeline", "get_pipeline_status", "get_pipeline_snapshot_status", "delete_pipeline",
    "reset_pipeline_checkpoint", "list_pipeline_agents", "get_agent", "get_agent_raw", "get_agent_node_info",
    "discover_schemas", "discover_tables", "discover_columns", "assign_agent", "unassign_agent",
    "get_pipeline_entities", "get_entity", "get_pipeline_entities_status", "upsert_entities", "delete_entities",
    "start_sync", "stop_sync", "redo_sync", "one_time_snapshot", "start_group_sync", "stop_group_sync",
    "enter_maintenance_mode", "exit_maintenance_mode", "list_groups", "get_global_config", "get_global_config_keys",
    "get_release_channel", "set_log_level", "get_notifications", "get_notification", "get_notification_count",
    "mark_notifications_read", "list_mapping_functions", "get_mapping_function_code", "get_pipeline_metrics",
    "get_agent_metrics", "get_entity_metrics", "get_global_metrics", "get_prometheus_metrics",
    "get_agent_prometheus_metrics", "export_pipeline_yaml", "get_vantor_version"};

TEST(McpProtocol, ToolListNamesEveryToolWithItsSchemaAndHints) {
  Exchange x;
  Json tools = x.ask(request(1, "tools/list"))["result"]["tools"];
  std::vector<std::string> names;
  for (const auto& t : tools) names.push_back(t["name"]);
  // The list has exactly these tools in this order.
  EXPECT_EQ(names, kToolNames);
  for (const auto& t : tools) {
    SCOPED_TRACE(t["name"].get<std::string>());
    EXPECT_FALSE(t["description"].get<std::string>().empty());
    const Json& schema = t["inputSchema"];
    EXPECT_EQ(schema["type"], "object");
    // Every tool takes an optional string token, and it is never among the required arguments.
    EXPECT_EQ(schema["properties"]["token"]["type"], "string");
    for (const auto& r : schema.value("required", Json::array())) {
      EXPECT_NE(r, "token");
      EXPECT_TRUE(schema["properties"].contains(r.get<std::string>()));
    }
    // "required" is there only when something is required.
    if (schema.contains("required")) {
      EXPECT_FALSE(schema["required"].empty());
    }
    for (const char* hint : {"readOnlyHint", "destructiveHint", "idempotentHint"})
      EXPECT_TRUE(t["annotations"][hint].is_boolean()) << hint;
  }
  // Returns a null Json when no tool has the name.
  auto find = [&](const std::string& name) {
    for (const auto& t : tools)
      if (t["name"] == name) return t;
    return Json();
  };
  EXPECT_EQ(find("get_pipeline")["inputSchema"]["required"], Json({"pipeline_id"}));
  EXPECT_FALSE(find("list_pipelines")["inputSchema"].contains("required"));
  // Defaults are published in the schema: limit 500 for discover_tables, with_snapshot true for
  // redo_sync.
  EXPECT_EQ(find("discover_tables")["inputSchema"]["properties"]["limit"]["default"], 500);
  EXPECT_EQ(find("redo_sync")["inputSchema"]["properties"]["with_snapshot"]["default"], true);
  EXPECT_EQ(find("start_sync")["description"],
            "Start sync for one or more entities (optionally with a full snapshot). Pass an empty entity_ids list "
            "to start all entities.");
  // What changes the hub says so; what removes or rewrites says it is destructive or not idempotent.
  for (const char* name : {"delete_pipeline", "delete_entities", "unassign_agent", "reset_pipeline_checkpoint",
                           "upsert_entities", "start_sync", "stop_sync", "redo_sync", "one_time_snapshot",
                           "start_group_sync", "stop_group_sync"}) {
    const Json a = find(name)["annotations"];
    EXPECT_FALSE(a["readOnlyHint"]) << name;
    // Each of these is either destructive or not idempotent.
    EXPECT_TRUE(a["destructiveHint"].get<bool>() || !a["idempotentHint"].get<bool>()) << name;
  }
  for (const char* name : {"list_pipelines", "get_agent_raw", "get_notifications", "get_prometheus_metrics"})
    EXPECT_TRUE(find(name)["annotations"]["readOnlyHint"]) << name;
}

TEST(McpProtocol, ToolCallsAnswerOneTextItemWithTheErrorFlag) {
  Exchange x;
  Json ok = x.ask(request(1, "tools/call", {{"name", "get_pipeline"}, {"arguments", {{"pipeline_id", kCrm}}}}));
  EXPECT_EQ(ok["result"]["isError"], false);
  ASSERT_EQ(ok["result"]["content"].size(), 1u);
  EXPECT_EQ(ok["result"]["content"][0]["type"], "text");
  // The text item holds the pipeline as JSON text, which is parsed here.
  EXPECT_EQ(Json::parse(ok["result"]["content"][0]["text"].get<std::string>())["name"], "CRM to Warehouse");
  Json missing = x.ask(request(2, "tools/call", {{"name", "get_pipeline"}}));
  EXPECT_EQ(missing["result"]["isError"], true);
  // A missing required argument is a tool result with isError set, unlike an unknown tool, which
  // is a -32602 error.
  EXPECT_EQ(missing["result"]["content"][0]["text"], "ERROR: Missing required argument 'pipeline_id'");
}

TEST(McpProtocol, ResourcesReadWithTheLoggedInSession) {
  Exchange x;
  Json list = x.ask(request(1, "resources/list"))["result"]["resources"];
  // Exactly two resources, pipelines first.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], Json({{"uri", "quorvia://pipelines"}, {"name", "All Pipelines"},
                           {"description", "Live list of all configured Quorvia pipelines"},
                           {"mimeType", "application/json"}}));
  EXPECT_EQ(list[1]["uri"], "quorvia://global-config");
  // No resource templates are offered; the list is empty.
  EXPECT_EQ(x.ask(request(2, "resources/templates/list"))["result"]["resourceTemplates"], Json::array());

  Json read = x.ask(request(3, "resources/read", {{"uri", "quorvia://pipelines"}}))["result"]["contents"];
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0]["uri"], "quorvia://pipelines");
  EXPECT_EQ(read[0]["mimeType"], "application/json");
  EXPECT_EQ(Json::parse(read[0]["text"].get<std::string>())[0]["pipelineId"], kCrm);
  // The hub's first request carried the logged-in token.
  EXPECT_EQ(x.f.requests()[0]["headers"]["authorization"], "Bearer " + x.f.logged_in->token);

  // Logged out, with no other token: the JSON error, and nothing sent.
  x.f.logged_in.reset();
  // The journal is cleared so the count below covers only this read.
  x.f.hub.clear_journal();
  Json none = x.ask(request(4, "resources/read", {{"uri", "quorvia://global-config"}}))["result"]["contents"];
  EXPECT_EQ(Json::parse(none[0]["text"].get<std::string>()),
            Json({{"error", "Vantor token is required. Set the VANTOR_TOKEN environment variable, or authenticate "
                            "via the Automator."}}));
  EXPECT_EQ(x.f.requests().size(), 0u);
}

TEST(McpProtocol, AResourceWhoseHubCallFailsAnswersTheErrorText) {
  Exchange x;
  // Hub requests whose path matches the pattern now answer 503.
  x.f.hub.fail({{"path", "^/global-config$"}, {"status", 503}});
  Json read = x.ask(request(1, "resources/read", {{"uri", "quorvia://global-config"}}))["result"]["contents"];
  Json error = Json::parse(read[0]["text"].get<std::string>());
  // The error text starts with the method, the path and the hub's status.
  EXPECT_EQ(error["error"].get<std::string>().rfind("Vantor request GET /global-config failed: 503", 0), 0u)
      << error.dump();
}

}  // namespace
}  // namespace qv::test
