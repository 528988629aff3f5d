// Every typed hub and scheduler call of src/hub/ against the in-process
// sandbox hub: what reached the hub (method, raw path, query, body, content
// type, credentials), as the sandbox journal recorded it, and what the call
// returned where the sandbox serves it.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "core/errors.h"
#include "core/text.h"
#include "hub/agents_api.h"
#include "hub/audit_api.h"
#include "hub/auth_api.h"
#include "hub/discovery_api.h"
#include "hub/discovery_listing_api.h"
#include "hub/entities_api.h"
#include "hub/entity_chunks_api.h"
#include "hub/functions_api.h"
#include "hub/groups_api.h"
#include "hub/metrics_api.h"
#include "hub/notifications_api.h"
#include "hub/oidc_api.h"
#include "hub/pipelines_api.h"
#include "hub/scheduler_api.h"
#include "hub/settings_api.h"
#include "hub/smtp_api.h"
#include "hub/sync_api.h"
#include "hub/target_tables_api.h"
#include "hub/users_api.h"
#include "sandbox/hub_request.h"
#include "sandbox/in_process_hub.h"
#include "support/test_data.h"

using qv::Json;
using qv::sandbox::InProcessHub;

namespace {

using qv::test::kCrm;

// Stands for a second pipeline id, used by cases that rename, delete or add agents to a pipeline
// other than kCrm. The SetUp reset makes each such case start from the same sandbox state.
const std::string kNew = "7f3c1a20-new-0008";
const std::string kSource = "agt-crm-pg-src";
const std::string kTarget = "agt-wh-snow-tgt";
const std::string kCustomers = "ent-crm-customers";
// kCrm is joined here without encoding, so expected paths built on this prefix match the journal
// only while percent-encoding leaves kCrm unchanged.
const std::string kCrmPath = "/pipelines/" + kCrm;

// A UDF with the signature hubs of version 2.3 and later compile.
const std::string kUdfSource =
    "public class MaskEmail {\n"
    "  public Object onChange(Map newValues, Map oldValues, String operation, boolean isSnapshot, Logger logger) {\n"
    "    return newValues;\n"
    "  }\n"
    "}\n";

// What the hub must have received. Strings "{name}" in the query and body,
// and "{name}" inside the path (percent-encoded), stand for prepared values.
struct Wire {
  // Compared against the journal entry's method as an exact string, so it must be upper case.
  std::string method;
  std::string path;
  // A Wire given only method and path keeps this empty object, so the test demands that no query
  // parameters were sent; a null here is also read as empty.
  Json query = Json::object();
  // Compared with the journal's body after substitution, so the default null demands that the call
  // sent no body, or one that is not JSON.
  Json body = nullptr;                    // the body read as JSON; null: none or not JSON
  // With the default "", a case that names no content type asserts that the header is missing or
  // empty. kJson demands the JSON type even on a GET or on a bodyless POST.
  std::optional<std::string> content_type = "";  // "": none sent; nullopt: not checked
};

// Built fresh for each test from the suite's sandbox and passed by reference through prepare, call
// and check, so values set by one step are seen by the next.
struct Context {
  // Borrowed from the fixture, which owns it and deletes it after the suite.
  InProcessHub* sandbox;
  // prepare may swap this session, as ResetPassword does for the admin session, and the call then
  // uses the swapped one.
  qv::HubSession hub;
  // Built from the default session's token before prepare runs, so a prepare that swaps hub does
  // not change it.
  qv::SchedulerSession scheduler;
  // Starts as the default session token. A call may overwrite it before the request goes out,
  // because the test reads it only after call returns.
  std::string expected_token;  // credentials the request must carry; "" for none
  // substitute and substitute_path look up "{name}" placeholders here, so names must match the
  // keys used in the Wire.
  Json vars = Json::object();  // values made by `prepare`
};

struct Case {
  std::string name;
  // Runs before the journal is cleared, so any requests it makes are left out of the check.
  std::function<void(Context&)> prepare;  // optional; its requests are not checked
  // Must send exactly one request. A VantorRequestError or SchedulerRequestError it throws is
  // caught and its status recorded; any other exception fails the test.
  std::function<Json(Context&)> call;
  Wire wire;
  // Checked against the status in the journal. At 400 or above the call is also required to throw
  // with this same status.
  int status = 200;                                 // as the sandbox answered
  // Skipped whenever the call threw.
  std::function<void(const Json&, Context&)> check;  // optional, on the answer
};

// Cases print as their names in test failures.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Shared by cases that demand a JSON content type.
const std::optional<std::string> kJson = std::string("application/json");

// Replaces only whole strings of the form "{name}" whose name is a key in vars, and the
// replacement may be any JSON type. For example, the query {"groupId": "{group}"} with vars
// {"group": "g-7"} becomes {"groupId": "g-7"}. Unknown names and strings such as "{}" stay as
// written.
Json substitute(const Json& value, const Json& vars) {
  if (value.is_string()) {
    const std::string& s = value.get_ref<const std::string&>();
    // size() > 2 rules out "{}", which would otherwise look up an empty key.
    if (s.size() > 2 && s.front() == '{' && s.back() == '}' && vars.contains(s.substr(1, s.size() - 2)))
      return vars[s.substr(1, s.size() - 2)];
    return value;
  }
  // Works on a copy, so the Wire stored in the Case is never changed and other tests see it
  // unchanged.
  Json out = value;
  if (value.is_object())
    for (auto& [k, v] : out.items()) v = substitute(v, vars);
  if (value.is_array())
    for (auto& v : out) v = substitute(v, vars);
  return out;
}

// Unlike substitute, this replaces tokens anywhere inside the path, and inserts each value in the
// form url_encode_segment gives it. The expected path therefore has the same encoding the call
// should apply to that segment.
std::string substitute_path(std::string path, const Json& vars) {
  for (auto& [name, value] : vars.items()) {
    std::string token = "{" + name + "}";
    // Only string values can be placed in a path; other var types leave their token in place, so
    // the path comparison then fails.
    if (!value.is_string()) continue;
    // Each search starts again at the beginning of the path after a replacement, so every
    // occurrence of the token is replaced.
    for (size_t at = path.find(token); at != std::string::npos; at = path.find(token))
      path.replace(at, token.size(), qv::url_encode_segment(value.get<std::string>()));
  }
  return path;
}

// Gives one entity with a source and a target agent entry. Both the call argument and the expected
// body use it, so the call must pass the structure through unchanged.
Json source_entity(const std::string& name) {
  return {{"entityName", name},
          {"agentEntities",
           {{{"agentId", kSource}, {"type", "SingleTable"}, {"entityType", {{"type", "Source"}}}},
            {{"agentId", kTarget}, {"type", "SingleTable"}, {"entityType", {{"type", "Target"}}}}}}};
}

// The same builder gives both the argument and the expected body, so the comparison proves the
// scheduler calls forward every field as given, including the null description.
Json sample_job(const std::string& name) {
  return {{"name", name},          {"description", nullptr},  {"task_type", "entity_stop"},
          {"pipeline_id", kCrm},    {"entity_ids", {kCustomers}}, {"with_snapshot", false},
          {"enabled", true},        {"snapshot_write_method", "UPSERT"}, {"cron_expression", "0 3 * * *"}};
}

// Elements that are not objects are skipped. A missing key reads as "", so an empty id would match
// any object that lacks the key.
bool lists_id(const Json& list, const char* key, const std::string& id) {
  for (const auto& item : list)
    if (item.is_object() && item.value(key, std::string()) == id) return true;
  return false;
}

// A prepare step that stores the new group's id under "group" for "{group}" placeholders. Its
// create request is left out of the check.
void make_group(Context& c) {
  c.vars["group"] = qv::create_entity_group(c.hub, kCrm, "Nightly", "", "#12ab34ff")["groupId"];
}

std::vector<Case> pipeline_cases() {
  // Each entry is name, prepare, call, expected Wire, then status and check where they differ from
  // 200 and none.
  return {
      {"Login", nullptr,
       [](Context& c) {
         // login goes through a session with an empty token, so the test must assert that neither
         // the authorization header nor the auth cookie was sent.
         c.expected_token = "";
         auto answer = qv::login(c.sandbox->session_with_token(""), "demo", "demo-pass-2024");
         EXPECT_FALSE(answer.change_required);
         return Json(answer.api_token);
       },
       {"POST", "/authentication/login", {}, {{"username", "demo"}, {"password", "demo-pass-2024"}}, kJson},
       200,
       [](const Json& token, Context& c) {
         // Logging in again with the new token and listing pipelines confirms the returned token
         // is accepted.
         ASSERT_FALSE(token.get<std::string>().empty());
         EXPECT_TRUE(qv::get_pipelines(c.sandbox->session_with_token(token.get<std::string>())).is_array());
       }},
      {"ResetPassword",
       [](Context& c) { c.hub = c.sandbox->session("admin"); },
       [](Context& c) {
         // prepare swapped in the admin session, so the expected credentials must follow its token
         // rather than the default one.
         c.expected_token = c.hub.token;
         return qv::reset_password(c.hub, "quorvia-initial", "Abcdefghi1!x");
       },
       {"POST", "/authentication/reset-password", {}, {{"oldPassword", "quorvia-initial"}, {"newPassword", "Abcdefghi1!x"}}, kJson},
       200,
       [](const Json& answer, Context& c) {
         EXPECT_EQ(answer, "Password changed");
         // change_required coming back false shows the password change took effect for that user.
         EXPECT_FALSE(qv::login(c.sandbox->session_with_token(""), "admin", "Abcdefghi1!x").change_required);
       }},
      {"GetPipelines", nullptr, [](Context& c) { return qv::get_pipelines(c.hub); }, {"GET", "/pipelines"}, 200,
       [](const Json& a, Context&) { EXPECT_TRUE(lists_id(a, "pipelineId", kCrm)); }},
      {"GetPipeline", nullptr, [](Context& c) { return qv::get_pipeline(c.hub, kCrm); }, {"GET", kCrmPath}, 200,
       [](const Json& a, Context&) {
         // Reads the name and target agents of the seeded pipeline.
         EXPECT_EQ(a["name"], "CRM to Warehouse");
         EXPECT_TRUE(lists_id(a["targetAgentsInfo"], "agentId", kTarget));
       }},
      {"CreatePipeline", nullptr,
       [](Context& c) { return qv::create_pipeline(c.hub, "Orders copy", "Pipeline Orders copy"); },
       {"POST", "/pipelines", {}, {{"name", "Orders copy"}, {"description", "Pipeline Orders copy"}, {"configurationCompleted", false}}, kJson},
       200,
       [](const Json& a, Context& c) {
         // created_pipeline_id pulls the id out of the create answer; reading the pipeline back by
         // that id proves the id is usable.
         std::string id = qv::created_pipeline_id(a);
         ASSERT_FALSE(id.empty());
         EXPECT_EQ(qv::get_pipeline(c.hub, id)["name"], "Orders copy");
       }},
      {"MarkPipelineConfigured", nullptr,
       [](Context& c) { return qv::mark_pipeline_configured(c.hub, kNew, "Renamed"); },
       {"PUT", "/pipelines/" + kNew, {}, {{"configurationCompleted", true}, {"name", "Renamed"}}, kJson}, 200,
       [](const Json&, Context& c) { EXPECT_EQ(qv::get_pipeline(c.hub, kNew)["name"], "Renamed"); }},
      {"DeletePipeline", nullptr, [](Context& c) { return qv::delete_pipeline(c.hub, kNew); },
       {"DELETE", "/pipelines/" + kNew}, 200,
       [](const Json&, Context& c) { EXPECT_FALSE(lists_id(qv::get_pipelines(c.hub), "pipelineId", kNew)); }},
      {"GetPipelineEntitiesStatus", nullptr,
       [](Context& c) { return qv::get_pipeline_entities_status(c.hub, kCrm); },
       {"GET", kCrmPath + "/entities-status"}, 200,
       [](const Json& a, Context&) { EXPECT_TRUE(lists_id(a, "entityId", kCustomers)); }},
      {"GetPipelineSnapshotStatus", nullptr,
       [](Context& c) { return qv::get_pipeline_snapshot_status(c.hub, kCrm); },
       {"GET", kCrmPath + "/snapshot-status"}},
      {"ResetPipelineCheckpoint", nullptr, [](Context& c) { return qv::reset_pipeline_checkpoint(c.hub, kCrm); },
       {"PATCH", kCrmPath + "/checkpoint", {}, nullptr, kJson}},
      {"GetPipelineConfigWithoutSecrets", nullptr,
       [](Context& c) { return qv::get_pipeline_config_without_secrets(c.hub, kCrm); },
       {"GET", kCrmPath + "/config"}, 200,
       [](const Json& a, Context&) {
         // The same path as GetPipelineConfig, but without include_secrets, so credentials come
         // back masked.
         ASSERT_EQ(a["agents"].size(), 2u);
         EXPECT_EQ(a["agents"][0]["hostCredentials"]["password"], "<hidden>");
       }},
      {"GetPipelineConfig", nullptr, [](Context& c) { return qv::get_pipeline_config(c.hub, kCrm); },
       {"GET", kCrmPath + "/config", {{"include_secrets", "true"}}}, 200,
       [](const Json& a, Context&) {
         // include_secrets=true is the only difference on the wire, and it must unmask the
         // password.
         EXPECT_NE(a["agents"][0]["hostCredentials"]["password"], "<hidden>");
       }},
  };
}

std::vector<Case> agent_cases() {
  // Path prefix of the seeded source agent in kCrm, shared by the per-agent cases.
  const std::string agent = kCrmPath + "/agents/" + kSource;
  // AddAgent is a GET that passes the role as lowercase "source" in the query, whereas AssignAgent
  // passes "TARGET" in upper case; both spellings are pinned here.
  return {
      {"AddAgent", nullptr,
       [](Context& c) { return qv::add_agent(c.hub, kNew, qv::AgentRole::Source, "my-pg", "postgresql"); },
       {"GET", "/pipelines/" + kNew + "/agents/add",
        {{"agentType", "source"}, {"agentUserTag", "my-pg"}, {"agentInternalName", "postgresql"}}},
       200, [](const Json& a, Context&) { EXPECT_FALSE(qv::added_agent_id(a).empty()); }},
      {"AssignAgent",
       [](Context& c) {
         // The add request comes before the journal is cleared. The added id goes into vars so the
         // expected path can carry it through "{agent}".
         c.vars["agent"] = qv::added_agent_id(qv::add_agent(c.hub, kNew, qv::AgentRole::Target, "wh", "snowflake"));
       },
       [](Context& c) {
         // Sends the role only as a query parameter: no body, but a JSON content type.
         return qv::assign_agent(c.hub, kNew, c.vars["agent"].get<std::string>(), qv::AgentRole::Target);
       },
       {"PUT", "/pipelines/" + kNew + "/agents/{agent}", {{"agentType", "TARGET"}}, nullptr, kJson}, 200,
       [](const Json&, Context& c) {
         // Exactly one agent is expected, so kNew must have no agents before the prepare step,
         // which the reset in SetUp ensures.
         Json agents = qv::get_pipeline_config_without_secrets(c.hub, kNew)["agents"];
         ASSERT_EQ(agents.size(), 1u);
         EXPECT_EQ(agents[0]["agentType"], "TARGET");
       }},
      {"UnassignAgent", nullptr, [](Context& c) { return qv::unassign_agent(c.hub, kCrm, kTarget); },
       {"DELETE", kCrmPath + "/agents/" + kTarget}, 200,
       [](const Json&, Context& c) { EXPECT_EQ(qv::list_pipeline_agents(c.hub, kCrm).size(), 1u); }},
      {"ListPipelineAgents", nullptr, [](Context& c) { return qv::list_pipeline_agents(c.hub, kCrm); },
       {"GET", kCrmPath + "/agents"}, 200, [](const Json& a, Context&) { EXPECT_TRUE(lists_id(a, "agentId", kSource)); }},
      {"GetAgent", nullptr, [](Context& c) { return qv::get_agent(c.hub, kCrm, kSource); }, {"GET", agent}, 200,
       [](const Json& a, Context&) { EXPECT_EQ(a["hostCredentials"]["password"], "<hidden>"); }},
      {"GetAgentRaw", nullptr, [](Context& c) { return qv::get_agent_raw(c.hub, kCrm, kSource); },
       {"GET", agent, {{"includeSecrets", "true"}}}, 200,
       [](const Json& a, Context&) { EXPECT_NE(a["hostCredentials"]["password"], "<hidden>"); }},
      {"GetAgentCredentials", nullptr, [](Context& c) { return qv::get_agent_credentials(c.hub, kCrm, kSource); },
       {"GET", agent + "/config/credentials"}, 200,
       [](const Json& a, Context&) { EXPECT_TRUE(a["hostCredentials"].is_object()); }},
      {"PutAgentCredentials", nullptr,
       [](Context& c) {
         // certificatePath and certificateType are passed in, yet the expected body's
         // hostCredentials holds only host and password. put_agent_credentials must drop those two
         // keys, and it must send a null custom credential as an empty object.
         Json host = {{"host", "db.internal"}, {"password", "pw-1"}, {"certificatePath", "/x.crt"}, {"certificateType", "truststore"}};
         return qv::put_agent_credentials(c.hub, kCrm, kSource, host, nullptr);
       },
       {"PUT", agent + "/config/credentials", {},
        {{"hostCredentials", {{"host", "db.internal"}, {"password", "pw-1"}}}, {"customHostCredentials", Json::object()}}, kJson},
       200,
       [](const Json&, Context& c) {
         // Reads the agent with secrets, since the masked read would hide the stored password.
         EXPECT_EQ(qv::get_agent_raw(c.hub, kCrm, kSource)["hostCredentials"]["password"], "pw-1");
       }},
      {"PutAgentSpecificConfig", nullptr,
       [](Context& c) { return qv::put_agent_specific_config(c.hub, kCrm, kSource, {{"batchSize", 500}}); },
       {"PUT", agent + "/config/specific", {}, {{"configuration", {{"batchSize", 500}}}}, kJson}, 200,
       [](const Json&, Context& c) {
         EXPECT_EQ(qv::get_agent(c.hub, kCrm, kSource)["specificConfiguration"]["batchSize"], 500);
       }},
      {"PutAgentCertificate", nullptr,
       [](Context& c) {
         // The name "trust store" must reach the path percent-encoded as trust%20store. The
         // content is 8 raw bytes, not all of them valid text, sent without a content type, so the
         // journal holds no JSON body.
         return qv::put_agent_certificate(c.hub, kCrm, kTarget, "trust store", std::string("\x01\x02-pem-\xff", 8), ".PEM");
       },
       {"PUT", kCrmPath + "/agents/" + kTarget + "/config/certificate/trust%20store", {}, nullptr, ""}, 200,
       [](const Json& a, Context&) {
         // The answer reports the ".PEM" extension as "pem" and size 8, the number of bytes sent.
         EXPECT_EQ(a["extension"], "pem");
         EXPECT_EQ(a["size"], 8);
       }},
      {"PutAgentCertificateJson", nullptr,
       [](Context& c) { return qv::put_agent_certificate_json(c.hub, kCrm, kTarget, "keystore", {{"keys", {1, 2}}}, ""); },
       {"PUT", kCrmPath + "/agents/" + kTarget + "/config/certificate/keystore", {}, {{"keys", {1, 2}}}, kJson}, 200,
       [](const Json& a, Context&) { EXPECT_EQ(a["extension"], "crt"); }},
  };
}

std::vector<Case> discovery_cases() {
  // Prefix for discovery on the seeded source agent.
  const std::string discovery = kCrmPath + "/agents/" + kSource + "/discovery";
  // The plain DiscoverSchemas call sends no query at all, while the paged form sends limit and
  // offset as strings. GetAgentTables and DiscoverTables hit the same path but with different
  // query keys ("schema" against "tableschema").
  return {
      {"DiscoverSchemas", nullptr, [](Context& c) { return qv::discover_schemas(c.hub, kCrm, kSource); },
       {"GET", discovery + "/schemas"}, 200,
       [](const Json& a, Context&) { EXPECT_TRUE(lists_id(a["schemas"], "schema", "public")); }},
      {"DiscoverSchemasPaged", nullptr, [](Context& c) { return qv::discover_schemas(c.hub, kCrm, kSource, 2, 1); },
       {"GET", discovery + "/schemas", {{"limit", "2"}, {"offset", "1"}}}, 200,
       [](const Json& a, Context&) { EXPECT_EQ(a["schemas"].size(), 2u); }},
      {"GetAgentTables", nullptr, [](Context& c) { return qv::get_agent_tables(c.hub, kCrm, kSource, "public"); },
       {"GET", discovery + "/tables", {{"schema", "public"}}}, 200,
       [](const Json& a, Context&) { EXPECT_TRUE(lists_id(a, "name", "inventory/stock")); }},
      {"DiscoverTables", nullptr, [](Context& c) { return qv::discover_tables(c.hub, kCrm, kSource, "marketing.eu"); },
       {"GET", discovery + "/tables", {{"tableschema", "marketing.eu"}, {"limit", "500"}, {"offset", "0"}}}, 200,
       [](const Json& a, Context&) { EXPECT_TRUE(lists_id(a["tables"], "name", "newsletter")); }},
      {"GetTableColumns", nullptr,
       [](Context& c) { return qv::get_table_columns(c.hub, kCrm, kSource, "public", "customers"); },
       {"GET", discovery + "/columns", {{"tableschema", "public"}, {"tablename", "customers"}}}, 200,
       [](const Json& a, Context&) { EXPECT_TRUE(lists_id(a["columns"], "name", "customer_id")); }},
      {"GetNodeInfo", nullptr, [](Context& c) { return qv::get_node_info(c.hub, kCrm, kSource); },
       {"GET", discovery + "/node-info"}, 200,
       [](const Json& a, Context&) { EXPECT_FALSE(a["dataTypesMatrix"].empty()); }},
  };
}

std::vector<Case> entity_cases() {
  // Table names are joined to this prefix already encoded, so "inv/stock" is expected as
  // inv%2Fstock and cannot be read as two path segments.
  const std::string tables = kCrmPath + "/config/entities/schemas/ANALYTICS/tables/";
  // One non-null primary key column, used as both the call argument and the expected body.
  const Json columns = Json::array({{{"id", 1}, {"name", "id"}, {"position", 1}, {"dataType", "NUMBER"},
                                     {"numPrec", 10}, {"numScale", 0}, {"isPK", true}, {"isNullable", false}}});
  // After the reset, kCrm's entities are expected to be only kCustomers: adding one gives 2 and
  // deleting kCustomers gives none.
  return {
      {"GetPipelineEntities", nullptr, [](Context& c) { return qv::get_pipeline_entities(c.hub, kCrm); },
       {"GET", kCrmPath + "/entities"}, 200,
       [](const Json& a, Context&) { EXPECT_EQ(a.at(0)["entity"]["entityId"], kCustomers); }},
      {"GetEntity", nullptr, [](Context& c) { return qv::get_entity(c.hub, kCrm, kCustomers); },
       {"GET", kCrmPath + "/entities/" + kCustomers}, 200,
       [](const Json& a, Context&) { EXPECT_EQ(a.dump().find(kCustomers) != std::string::npos, true); }},
      {"PutPipelineEntities", nullptr,
       [](Context& c) { return qv::put_pipeline_entities(c.hub, kCrm, {{"entities", {source_entity("public.orders")}}}); },
       {"PUT", kCrmPath + "/config/entities", {}, {{"entities", {source_entity("public.orders")}}}, kJson}, 200,
       [](const Json&, Context& c) { EXPECT_EQ(qv::get_pipeline_entities(c.hub, kCrm).size(), 2u); }},
      {"DeleteEntities", nullptr, [](Context& c) { return qv::delete_entities(c.hub, kCrm, {kCustomers}); },
       {"DELETE", kCrmPath + "/config/entities", {}, {{"entitiesId", {kCustomers}}}, kJson}, 200,
       [](const Json&, Context& c) { EXPECT_TRUE(qv::get_pipeline_entities(c.hub, kCrm).empty()); }},
      {"ComputeLogicalPartitions", nullptr,
       [](Context& c) {
         // Asking for at most 3 partitions on customer_id is expected to return exactly 3.
         return qv::compute_logical_partitions(c.hub, kCrm, kCustomers, 3, {{"name", "customer_id"}, {"dataType", "INTEGER"}});
       },
       {"POST", kCrmPath + "/config/entities/" + kCustomers + "/compute-logical-partitions", {},
        {{"maxPartitionsNumber", 3}, {"column", {{"name", "customer_id"}, {"dataType", "INTEGER"}}}}, kJson},
       200, [](const Json& a, Context&) { EXPECT_EQ(a["partitions"].size(), 3u); }},
      {"GetTargetTableExisting", nullptr,
       [](Context& c) { return qv::get_target_table(c.hub, kCrm, "ANALYTICS", "ORDERS", false); },
       {"GET", tables + "ORDERS"}},
      {"GetTargetTableAbsent", nullptr,
       [](Context& c) { return qv::get_target_table(c.hub, kCrm, "ANALYTICS", "inv/stock", true); },
       {"GET", tables + "inv%2Fstock"}, 404},
      {"GenerateCreateTableStatement", nullptr,
       [columns](Context& c) { return qv::generate_create_table_statement(c.hub, kCrm, "ANALYTICS", "new/table", columns); },
       {"PUT", tables + "new%2Ftable/statements/create-table", {}, {{"columns", columns}}, kJson}, 200,
       [](const Json& a, Context&) {
         // The generated statement comes back as a bare JSON string, not an object.
         ASSERT_TRUE(a.is_string());
         EXPECT_NE(a.get<std::string>().find("CREATE TABLE"), std::string::npos);
       }},
      {"RunCreateTableStatement",
       [columns](Context& c) {
         // prepare generates the statement; "{statement}" in the expected body is then replaced by
         // that whole string.
         c.vars["statement"] = qv::generate_create_table_statement(c.hub, kCrm, "ANALYTICS", "new/table", columns);
       },
       [](Context& c) { return qv::run_create_table_statement(c.hub, kCrm, c.vars["statement"]); },
       {"PUT", kCrmPath + "/config/entities/statements/create-table", {}, {{"statement", "{statement}"}}, kJson}, 200,
       [](const Json&, Context& c) {
         // The table named in the statement must now be readable without a 404 exception.
         EXPECT_NO_THROW(qv::get_target_table(c.hub, kCrm, "ANALYTICS", "new/table", false));
       }},
  };
}

std::vector<Case> group_and_function_cases() {
  // Prefix for mapping function calls on kCrm.
  const std::string functions = kCrmPath + "/config/entities/mapping-functions/";
  // Compiles a function whose name contains "+". The two read cases below expect the name raw in
  // one path and encoded as %2B in the other.
  auto compile_plus = [](Context& c) { qv::compile_mapping_function(c.hub, kCrm, kUdfSource, "Java", "mask+v2"); };
  // Cases for entity groups and mapping functions; the group cases use make_group to obtain an id
  // first.
  return {
      {"ListGroups", make_group, [](Context& c) { return qv::list_groups(c.hub, kCrm); },
       {"GET", kCrmPath + "/config/groups"}, 200,
       [](const Json& a, Context& c) { EXPECT_TRUE(lists_id(a, "groupId", c.vars["group"].get<std::string>())); }},
      {"CreateEntityGroup", nullptr,
       [](Context& c) { return qv::create_entity_group(c.hub, kCrm, "Nightly", "", "#12ab34ff"); },
       {"PUT", kCrmPath + "/config/groups", {}, {{"groupId", ""}, {"name", "Nightly"}, {"description", ""}, {"color", "#12ab34ff"}}, kJson},
       200, [](const Json& a, Context&) { EXPECT_FALSE(a.value("groupId", std::string()).empty()); }},
      {"AssignEntitiesToGroup", make_group,
       [](Context& c) { return qv::assign_entities_to_group(c.hub, kCrm, c.vars["group"], {kCustomers}); },
       {"POST", kCrmPath + "/config/groups/{group}/assign", {}, {kCustomers}, kJson}, 200,
       [](const Json&, Context& c) {
         // The first entity listed must now carry the prepared group id.
         EXPECT_EQ(qv::get_pipeline_entities(c.hub, kCrm).at(0)["entity"]["groupId"], c.vars["group"]);
       }},
      {"CompileMappingFunction", nullptr,
       [](Context& c) { return qv::compile_mapping_function(c.hub, kCrm, kUdfSource, "Java", "mask_email"); },
       {"POST", functions + "compile-mapping-function", {},
        {{"code", qv::base64_encode(kUdfSource)}, {"type", "Java"}, {"udfName", "mask_email"}}, kJson},
       200,
       [](const Json&, Context& c) { EXPECT_EQ(qv::get_mapping_function(c.hub, kCrm, "mask_email")["code"], kUdfSource); }},
      {"GetMappingFunctionNameAsIs", compile_plus,
       [](Context& c) { return qv::get_mapping_function(c.hub, kCrm, "mask+v2"); }, {"GET", functions + "mask+v2"}, 200,
       [](const Json& a, Context&) { EXPECT_EQ(a["code"], kUdfSource); }},
      {"GetMappingFunctionCode", compile_plus,
       [](Context& c) { return qv::get_mapping_function_code(c.hub, kCrm, "mask+v2"); },
       {"GET", functions + "mask%2Bv2"}, 200, [](const Json& a, Context&) { EXPECT_EQ(a["type"], "Java"); }},
      {"GetVantorVersion", nullptr, [](Context& c) { return qv::get_vantor_version(c.hub); }, {"GET", "/version"}, 200,
       [](const Json& a, Context&) { EXPECT_TRUE(a.is_string() || a.is_object()); }},
  };
}

// Sync command cases, several of which need a second entity or a group set up first.
std::vector<Case> sync_cases() {
  // Prefix for the start, stop, redo and snapshot commands.
  const std::string sync = kCrmPath + "/commands/sync/";
  // Returns false when the entity is not listed, so a missing entity fails the EXPECT_TRUE checks
  // too.
  auto sync_active = [](Context& c, const std::string& id) {
    for (const auto& s : qv::get_pipeline_entities_status(c.hub, kCrm))
      if (s.value("entityId", std::string()) == id) return s.value("isSyncActive", false);
    return false;
  };
  // Takes the entity at index 1 as the new one, which assumes the listing keeps the seeded entity
  // first.
  auto second_entity = [](Context& c) {
    qv::put_pipeline_entities(c.hub, kCrm, {{"entities", {source_entity("public.orders")}}});
    c.vars["second"] = qv::get_pipeline_entities(c.hub, kCrm).at(1)["entity"]["entityId"];
  };
  // Puts kCustomers in a new group so that group sync commands touch it.
  auto grouped = [](Context& c) {
    make_group(c);
    qv::assign_entities_to_group(c.hub, kCrm, c.vars["group"], {kCustomers});
  };
  // Sync commands carry everything in the query with an empty body and a JSON content type. Two
  // entity ids are expected as a query array, while OneTimeSnapshot's single id is expected as a
  // plain string.
  return {
      {"StartSyncOfTwoEntities", second_entity,
       [](Context& c) { return qv::start_sync(c.hub, kCrm, {kCustomers, c.vars["second"]}, true, "INSERT"); },
       {"POST", sync + "start",
        {{"withSnapshot", "true"}, {"snapshotWriteMethod", "INSERT"}, {"entitiesId", {kCustomers, "{second}"}}}, nullptr, kJson},
       200, [sync_active](const Json&, Context& c) { EXPECT_TRUE(sync_active(c, c.vars["second"])); }},
      {"StartEntitySyncWithSnapshot", nullptr,
       [](Context& c) { return qv::start_entity_sync_with_snapshot(c.hub, kCrm, kCustomers, "UPSERT"); },
       {"POST", sync + "start", {{"withSnapshot", "true"}, {"entity", kCustomers}, {"snapshotWriteMethod", "UPSERT"}}, nullptr, kJson},
       200, [sync_active](const Json&, Context& c) { EXPECT_TRUE(sync_active(c, kCustomers)); }},
      {"StopSyncOfAll", [](Context& c) { qv::start_sync(c.hub, kCrm, {}); },
       [](Context& c) { return qv::stop_sync(c.hub, kCrm, {}); }, {"POST", sync + "stop", {}, nullptr, kJson}, 200,
       [sync_active](const Json&, Context& c) { EXPECT_FALSE(sync_active(c, kCustomers)); }},
      {"RedoSync", nullptr, [](Context& c) { return qv::redo_sync(c.hub, kCrm, {}); },
       {"POST", sync + "redo", {{"withSnapshot", "true"}, {"snapshotWriteMethod", "UPSERT"}}, nullptr, kJson}},
      {"OneTimeSnapshot", nullptr, [](Context& c) { return qv::one_time_snapshot(c.hub, kCrm, {kCustomers}, "INSERT"); },
       {"POST", sync + "one-time-snapshot", {{"snapshotWriteMethod", "INSERT"}, {"entitiesId", kCustomers}}, nullptr, kJson}},
      {"StartGroupSync", grouped, [](Context& c) { return qv::start_group_sync(c.hub, kCrm, c.vars["group"], true); },
       {"POST", sync + "start-group", {{"groupId", "{group}"}, {"withSnapshot", "true"}}, nullptr, kJson}, 200,
       [sync_active](const Json&, Context& c) { EXPECT_TRUE(sync_active(c, kCustomers)); }},
      {"StopGroupSync", grouped, [](Context& c) { return qv::stop_group_sync(c.hub, kCrm, c.vars["group"]); },
       {"POST", sync + "stop-group", {{"groupId", "{group}"}}, nullptr, kJson}},
      {"EnterMaintenanceMode", nullptr, [](Context& c) { return qv::enter_maintenance_mode(c.hub, kCrm); },
       {"POST", kCrmPath + "/commands/maintenance/enter", {}, nullptr, kJson}, 200,
       [](const Json&, Context& c) { EXPECT_EQ(qv::get_pipeline(c.hub, kCrm)["isInMaintenanceMode"], true); }},
      {"ExitMaintenanceMode", [](Context& c) { qv::enter_maintenance_mode(c.hub, kCrm); },
       [](Context& c) { return qv::exit_maintenance_mode(c.hub, kCrm); },
       {"POST", kCrmPath + "/commands/maintenance/exit", {}, nullptr, kJson}, 200,
       [](const Json&, Context& c) { EXPECT_EQ(qv::get_pipeline(c.hub, kCrm)["isInMaintenanceMode"], false); }},
      {"GetTransactionsAudit", nullptr, [](Context& c) { return qv::get_transactions_audit_configuration(c.hub, kCrm); },
       {"GET", kCrmPath + "/transactions-audit"}},
      {"UpsertTransactionsAudit", nullptr,
       [](Context& c) { return qv::upsert_transactions_audit_configuration(c.hub, kCrm, true, kTarget, true); },
       {"PUT", kCrmPath + "/transactions-audit", {},
        {{"enabled", true}, {"targetAgentId", kTarget}, {"deepTraceAudit", true}, {"confirmTableCreation", true}}, kJson},
       200,
       [](const Json&, Context& c) {
         // Reading the configuration back shows the upsert stored the target agent.
         EXPECT_EQ(qv::get_transactions_audit_configuration(c.hub, kCrm)["targetAgentId"], kTarget);
       }},
      {"DisableTransactionsAudit", nullptr,
       [](Context& c) { return qv::upsert_transactions_audit_configuration(c.hub, kCrm, false, std::nullopt); },
       {"PUT", kCrmPath + "/transactions-audit", {},
        {{"enabled", false}, {"targetAgentId", nullptr}, {"deepTraceAudit", false}, {"confirmTableCreation", true}}, kJson}},
  };
}

// Builds a read case and a write case for every section that all_global_config_sections returns,
// then adds the fixed cases.
std::vector<Case> settings_cases() {
  std::vector<Case> cases;
  // Incremented before use, so generated names start at GetSection1 and PutSectionUnwrapped1.
  int n = 0;
  for (auto section : qv::all_global_config_sections()) {
    std::string path = "/global-config/" + qv::global_config_section_path(section);
    // A value unique to each section, so reading it back proves the write landed in that section
    // and not in another one.
    Json value = {{"restored", ++n}};
    cases.push_back({"GetSection" + std::to_string(n), nullptr,
                     [section](Context& c) { return qv::get_global_config_section(c.hub, section); }, {"GET", path}});
    cases.push_back({"PutSectionUnwrapped" + std::to_string(n), nullptr,
                     [section, value](Context& c) {
                       // The argument wraps the value as {"value": ...}, but the wire body must be
                       // the bare value.
                       return qv::put_global_config_section(c.hub, section, {{"value", value}});
                     },
                     {"PUT", path, {}, value, kJson}, 200,
                     [section, value](const Json&, Context& c) {
                       // The section must read back as exactly the value that was written.
                       EXPECT_EQ(qv::get_global_config_section(c.hub, section), value);
                     }});
  }
  // Fixed settings cases, appended after the generated ones.
  std::vector<Case> more = {
      {"GetGlobalConfig", nullptr, [](Context& c) { return qv::get_global_config(c.hub); }, {"GET", "/global-config"},
       200, [](const Json& a, Context&) { EXPECT_TRUE(a.contains("grafana")); }},
      {"GetGlobalConfigKeys", nullptr, [](Context& c) { return qv::get_global_config_keys(c.hub); },
       {"GET", "/global-config/keys"}, 200, [](const Json& a, Context&) { EXPECT_TRUE(a.is_array()); }},
      {"LoggingLevelAsText", nullptr, [](Context& c) {
         // An unwrapped string value goes out as the bare JSON string "WARN".
         return qv::put_global_config_section(c.hub, qv::GlobalConfigSection::LoggingLevel, {{"value", "WARN"}}); },
       {"PUT", "/global-config/logging/level", {}, "WARN", kJson}, 200,
       [](const Json&, Context& c) {
         // The level written by the previous call must read back as "WARN".
         EXPECT_EQ(qv::get_global_config_section(c.hub, qv::GlobalConfigSection::LoggingLevel), "WARN");
       }},
      {"SetLogLevel", nullptr, [](Context& c) { return qv::set_log_level(c.hub, "DEBUG"); },
       {"PUT", "/global-config/logging/level/DEBUG", {}, nullptr, kJson}, 200,
       [](const Json&, Context& c) {
         // Reading the section back confirms the path-only call changed the stored level.
         EXPECT_EQ(qv::get_global_config_section(c.hub, qv::GlobalConfigSection::LoggingLevel), "DEBUG");
       }},
      {"GetReleaseChannel", nullptr, [](Context& c) { return qv::get_release_channel(c.hub); },
       {"GET", "/global-config/release-channel"}, 200, [](const Json& a, Context&) { EXPECT_EQ(a["channel"], "stable"); }},
      {"GetSmtpSettingsMasked", nullptr, [](Context& c) { return qv::get_smtp_settings(c.hub, false); },
       {"GET", "/global-config/smtp"}, 200, [](const Json& a, Context&) { EXPECT_EQ(a["password"], "<hidden>"); }},
      {"GetSmtpSettingsWithSecrets", nullptr, [](Context& c) { return qv::get_smtp_settings(c.hub, true); },
       {"GET", "/global-config/smtp", {{"include_secrets", "true"}}}, 200,
       [](const Json& a, Context&) { EXPECT_EQ(a["password"], "Smtp-Alerts-2024"); }},
      {"PutSmtpSettingsKeepsPassword", nullptr,
       [](Context& c) { return qv::put_smtp_settings(c.hub, {{"host", "mail.example"}, {"password", "*******"}}); },
       {"PUT", "/global-config/smtp", {}, {{"host", "mail.example"}}, kJson}, 200,
       [](const Json&, Context& c) {
         // Reads with secrets so that the kept password can be compared with the seeded one.
         Json smtp = qv::get_smtp_settings(c.hub, true);
         EXPECT_EQ(smtp["host"], "mail.example");
         EXPECT_EQ(smtp["password"], "Smtp-Alerts-2024");
       }},
  };
  // Appended after the per-section cases, so the fixed names follow them.
  cases.insert(cases.end(), more.begin(), more.end());
  // Test names come from each Case's name, so names must not repeat across the whole suite.
  return cases;
}

std::vector<Case> user_and_notification_cases() {
  // A complete user record in the form import_users sends, including a password hash and null
  // profile fields.
  const Json restored = Json::array({{{"id", "u-0100"}, {"username", "restored"}, {"passwordHash", "$2a$10$abc"},
                                      {"role", "VIEWER"}, {"changeRequired", false}, {"isOidcUser", false},
                                      {"name", nullptr}, {"surname", nullptr}, {"email", nullptr}}});
  // The expected wire form is profile_body, with the fields in the same order as the aggregate:
  // role, name, surname, email.
  const qv::UserProfile profile{"ADMIN", "Vera", "Viewer", "vera@example.com"};
  const Json profile_body = {{"role", "ADMIN"}, {"name", "Vera"}, {"surname", "Viewer"}, {"email", "vera@example.com"}};
  // Two levels are expected as a repeated level query parameter; limit 50 and offset 0 are sent
  // although the query leaves them unset.
  qv::NotificationQuery search;
  search.text_to_search = "lag";
  search.pipeline_id = kCrm;
  search.levels = {"WARNING", "ERROR"};
  // User, OIDC, notification and metrics cases. Several reads always send include_secrets=true,
  // and several writes unwrap a {"value": ...} argument.
  return {
      {"ListUsersWithSecrets", nullptr, [](Context& c) { return qv::list_users(c.hub, true); },
       {"GET", "/users", {{"include_secrets", "true"}}}, 200,
       [](const Json& a, Context&) { EXPECT_FALSE(a.at(0).value("passwordHash", std::string()).empty()); }},
      {"ListUsers", nullptr, [](Context& c) { return qv::list_users(c.hub, false); }, {"GET", "/users"}, 200,
       [](const Json& a, Context&) { EXPECT_FALSE(a.at(0).contains("passwordHash")); }},
      {"ImportUsers", nullptr, [restored](Context& c) { return qv::import_users(c.hub, restored); },
       {"POST", "/users/import", {}, {{"users", restored}}, kJson}, 200,
       [](const Json& a, Context&) { EXPECT_TRUE(lists_id(a, "username", "restored")); }},
      {"ImportUsersOnAnOlderHub", [](Context& c) { c.sandbox->control("POST", "/__sandbox/settings", {{"usersImportAvailable", false}}); },
       [restored](Context& c) { return qv::import_users(c.hub, restored); },
       {"POST", "/users/import", {}, {{"users", restored}}, kJson}, 404},
      {"UpdateUser", nullptr, [profile](Context& c) { return qv::update_user(c.hub, "u-0003", profile); },
       {"PUT", "/users/u-0003", {}, profile_body, kJson}, 200,
       [](const Json& a, Context&) { EXPECT_EQ(a["role"], "ADMIN"); }},
      {"CreateUser", nullptr, [profile](Context& c) { return qv::create_user(c.hub, "new.user", "Secret12345678", profile); },
       {"POST", "/users", {}, [&] { Json b = {{"username", "new.user"}, {"password", "Secret12345678"}};
                                    // The expected create body is the username and password merged
                                    // with profile_body.
                                    b.update(profile_body); return b; }(), kJson},
       201,
       [](const Json&, Context& c) {
         // Logging in as the new user with its password must yield a token.
         EXPECT_FALSE(qv::login(c.sandbox->session_with_token(""), "new.user", "Secret12345678").api_token.empty());
       }},
      {"GetOidcConfiguration", nullptr, [](Context& c) { return qv::get_oidc_configuration(c.hub); },
       {"GET", "/oidc/configuration", {{"include_secrets", "true"}}}, 200,
       [](const Json& a, Context&) { EXPECT_EQ(a["clientSecret"], "oidc-client-secret-1"); }},
      {"PutOidcConfiguration", nullptr,
       [](Context& c) { return qv::put_oidc_configuration(c.hub, {{"value", {{"enabled", false}}}}); },
       {"PUT", "/oidc/configuration", {}, {{"enabled", false}}, kJson}},
      {"GetOidcAuthUrl", nullptr, [](Context& c) { return qv::get_oidc_auth_url(c.hub); }, {"GET", "/oidc/auth-url"}},
      {"PutOidcAuthUrl", nullptr, [](Context& c) { return qv::put_oidc_auth_url(c.hub, {{"url", "https://sso/x"}}); },
       {"PUT", "/oidc/auth-url", {}, {{"url", "https://sso/x"}}, kJson}, 200,
       [](const Json&, Context& c) { EXPECT_EQ(qv::get_oidc_auth_url(c.hub)["url"], "https://sso/x"); }},
      {"GetNotifications", nullptr, [search](Context& c) { return qv::get_notifications(c.hub, search); },
       {"GET", "/notifications",
        {{"limit", "50"}, {"offset", "0"}, {"textToSearch", "lag"}, {"pipelineId", kCrm}, {"level", {"WARNING", "ERROR"}}}}},
      {"GetNotification", nullptr, [](Context& c) { return qv::get_notification(c.hub, "n-0001"); },
       {"GET", "/notifications/n-0001"}, 200, [](const Json& a, Context&) { EXPECT_EQ(a["level"], "INFO"); }},
      {"GetNotificationCount", nullptr, [](Context& c) { return qv::get_notification_count(c.hub); },
       {"GET", "/notifications/count"}},
      {"MarkNotificationRead", nullptr, [](Context& c) { return qv::mark_notification_read(c.hub, "n-0002"); },
       {"POST", "/notifications/n-0002/read", {}, nullptr, kJson}, 200,
       [](const Json&, Context& c) { EXPECT_EQ(qv::get_notification(c.hub, "n-0002")["read"], true); }},
      {"MarkNotificationsRead", nullptr,
       [](Context& c) { return qv::mark_notifications_read(c.hub, {"n-0001", "n-0002"}); },
       {"POST", "/notifications/read", {}, {{"notificationsId", {"n-0001", "n-0002"}}}, kJson}},
      {"MarkAllNotificationsRead", nullptr, [](Context& c) { return qv::mark_all_notifications_read(c.hub); },
       {"POST", "/notifications/read", {}, nullptr, kJson}, 200,
       [](const Json&, Context& c) { EXPECT_EQ(qv::get_notification_count(c.hub)["unread"], 0); }},
      {"GetGlobalMetrics", nullptr, [](Context& c) { return qv::get_global_metrics(c.hub); }, {"GET", "/metrics"}, 200,
       [](const Json& a, Context&) { EXPECT_TRUE(a.is_string()); }},
      {"GetPipelineMetrics", nullptr, [](Context& c) { return qv::get_pipeline_metrics(c.hub, kCrm); },
       {"GET", "/metrics/" + kCrm}},
      {"GetAgentMetrics", nullptr, [](Context& c) { return qv::get_agent_metrics(c.hub, kCrm, kSource); },
       {"GET", "/metrics/" + kCrm + "/agents/" + kSource}},
      {"GetEntityMetrics", nullptr, [](Context& c) { return qv::get_entity_metrics(c.hub, kCrm, kCustomers); },
       {"GET", "/metrics/" + kCrm + "/entities/" + kCustomers}, 200,
       [](const Json& a, Context&) { EXPECT_EQ(a["entityId"], kCustomers); }},
  };
}

// Scheduler cases split into calls through the scheduler session (/api/jobs/) and calls through
// the hub (/horlo/...), where a trailing slash differs between helpers.
std::vector<Case> scheduler_cases() {
  return {
      {"ProbeScheduler", nullptr,
       [](Context& c) {
         // A failed probe is reported with its error text, but the test still checks the request.
         qv::SchedulerProbe probe = qv::probe_scheduler(c.scheduler);
         EXPECT_TRUE(probe.available()) << probe.error;
         // The probe's status is the answer, and its request must carry limit=1 with no content
         // type.
         return Json(probe.status);
       },
       {"GET", "/api/jobs/", {{"limit", "1"}}}},
      {"GetJobs", nullptr, [](Context& c) { return qv::get_jobs(c.scheduler, "entity_start", true); },
       {"GET", "/api/jobs/", {{"limit", "100"}, {"task_type", "entity_start"}, {"enabled", "true"}}, nullptr, kJson}, 200,
       [](const Json& a, Context&) { EXPECT_TRUE(lists_id(a["items"], "task_type", "entity_start")); }},
      {"GetPipelineJobsViaHub", nullptr,
       [](Context& c) { return qv::get_pipeline_jobs(qv::scheduler_via_hub(c.hub, c.hub.token), kCrm); },
       {"GET", "/horlo/api/jobs/", {{"pipeline_id", kCrm}, {"limit", "1000"}}, nullptr, kJson}, 200,
       [](const Json& a, Context&) {
         // Every returned job must belong to kCrm, so the pipeline filter is applied.
         ASSERT_FALSE(a["items"].empty());
         for (const auto& job : a["items"]) EXPECT_EQ(job["pipeline_id"], kCrm);
       }},
      {"GetAllJobsBelowHub", nullptr,
       [](Context& c) { return qv::get_all_jobs(qv::scheduler_below_hub(c.hub, c.hub.token)); },
       {"GET", "/horlo/api/jobs/"}, 200, [](const Json& a, Context&) { EXPECT_TRUE(a["total"].is_number_integer()); }},
      {"CreateJob", nullptr, [](Context& c) { return qv::create_job(c.scheduler, sample_job("Stop nightly")); },
       {"POST", "/api/jobs/", {}, sample_job("Stop nightly"), kJson}, 201,
       [](const Json& a, Context& c) {
         // text_of turns the returned id into the string form that get_job takes.
         ASSERT_TRUE(a.contains("id"));
         EXPECT_EQ(qv::get_job(c.scheduler, qv::sandbox::text_of(a["id"]))["name"], "Stop nightly");
       }},
      {"GetJob", nullptr, [](Context& c) { return qv::get_job(c.scheduler, "1"); }, {"GET", "/api/jobs/1", {}, nullptr, kJson},
       200, [](const Json& a, Context&) { EXPECT_EQ(a["task_type"], "entity_start"); }},
      {"UpdateJob", nullptr, [](Context& c) { return qv::update_job(c.scheduler, "1", sample_job("Renamed job")); },
       {"PUT", "/api/jobs/1", {}, sample_job("Renamed job"), kJson}, 200,
       [](const Json&, Context& c) { EXPECT_EQ(qv::get_job(c.scheduler, "1")["name"], "Renamed job"); }},
      {"DeleteJob", nullptr, [](Context& c) { return qv::delete_job(c.scheduler, "1"); },
       {"DELETE", "/api/jobs/1", {}, nullptr, kJson}, 204,
       [](const Json& a, Context& c) {
         // Deleting job 1 means a later get must throw.
         EXPECT_TRUE(a.is_null());
         EXPECT_THROW(qv::get_job(c.scheduler, "1"), qv::SchedulerRequestError);
       }},
      {"GetSchedulerJobsThroughHub", nullptr, [](Context& c) { return qv::get_scheduler_jobs(c.hub); },
       {"GET", "/horlo/api/jobs"}, 200, [](const Json& a, Context&) { EXPECT_TRUE(a["items"].is_array()); }},
      {"RestoreSchedulerJob", nullptr,
       [](Context& c) {
         // id 77 must stay in the body, which the expected Wire builds the same way.
         Json job = sample_job("Restored");
         job["id"] = 77;
         return qv::restore_scheduler_job(c.hub, job);
       },
       {"POST", "/horlo/api/jobs", {}, [] { Json j = sample_job("Restored"); j["id"] = 77; return j; }(), kJson}, 201},
      {"GetSchedulerSettings", nullptr, [](Context& c) { return qv::get_scheduler_settings(c.hub); },
       {"GET", "/horlo/api/settings"}, 200, [](const Json& a, Context&) { EXPECT_EQ(a["timezone"], "UTC"); }},
      {"PutSchedulerSettings", nullptr,
       [](Context& c) { return qv::put_scheduler_settings(c.hub, {{"value", {{"timezone", "CET"}}}}); },
       {"PUT", "/horlo/api/settings", {}, {{"timezone", "CET"}}, kJson}, 200,
       [](const Json&, Context& c) { EXPECT_EQ(qv::get_scheduler_settings(c.hub)["timezone"], "CET"); }},
  };
}

// Concatenates the groups in a fixed order, and that order sets the order of the generated tests.
std::vector<Case> all_cases() {
  std::vector<Case> all;
  // Each group function runs once here, when parameters are built, before any test runs.
  for (auto part : {pipeline_cases(), agent_cases(), discovery_cases(), entity_cases(), group_and_function_cases(),
                    sync_cases(), settings_cases(), user_and_notification_cases(), scheduler_cases()})
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Shares one sandbox hub among all cases and resets it before each one.
class HubApiWire : public ::testing::TestWithParam<Case> {
 protected:
  // One InProcessHub per suite; it is created here and freed in TearDownTestSuite.
  static void SetUpTestSuite() { sandbox_ = new InProcessHub(); }
  static void TearDownTestSuite() {
    delete sandbox_;
    sandbox_ = nullptr;
  }
  // The reset keeps state such as deleted pipelines, changed passwords or started syncs from
  // leaking into later cases.
  void SetUp() override { sandbox_->control("POST", "/__sandbox/reset"); }

  static inline InProcessHub* sandbox_ = nullptr;
};

// The one journal entry of the call; the call must send exactly one request.
Json only_entry(const Json& journal) {
  // Fails when the count is not one, printing the journal. It still returns the last entry, or an
  // empty object, so the remaining checks still report.
  EXPECT_EQ(journal.size(), 1u) << journal.dump(1);
  return journal.empty() ? Json::object() : journal.back();
}

TEST_P(HubApiWire, SendsWhatTheContractSaysAndReadsTheAnswer) {
  const Case& t = GetParam();
  // A new default session for each case; prepare may replace it.
  qv::HubSession hub = sandbox_->session();
  // The scheduler session and the expected credentials both start from this session's token.
  Context c{sandbox_, hub, sandbox_->scheduler(hub.token), hub.token};
  if (t.prepare) t.prepare(c);
  // Clearing only after prepare is what keeps prepare's requests out of the journal.
  sandbox_->clear_journal();

  Json answer;
  // Stays 0 when the call returns normally; otherwise it holds the status the call threw.
  int failed_with = 0;
  try {
    answer = t.call(c);
  } catch (const qv::VantorRequestError& e) {
    failed_with = e.status;
  } catch (const qv::SchedulerRequestError& e) {
    failed_with = e.status;
  }
  Json entry = only_entry(sandbox_->journal());
  // Expected failures must throw with exactly that status; below 400, any throw fails the test.
  if (t.status >= 400) EXPECT_EQ(failed_with, t.status);
  else EXPECT_EQ(failed_with, 0) << "the call failed";

  EXPECT_EQ(entry["method"], t.wire.method);
  EXPECT_EQ(entry["path"], substitute_path(t.wire.path, c.vars));
  // A null query in a Wire counts as an empty object.
  EXPECT_EQ(entry["query"], substitute(t.wire.query.is_null() ? Json::object() : t.wire.query, c.vars));
  EXPECT_EQ(entry["body"], substitute(t.wire.body, c.vars));
  // Checks the status in the journal, even for calls expected to fail.
  EXPECT_EQ(entry["status"], t.status);
  // Missing headers read as an empty object, so absent fields compare as "".
  Json headers = entry.value("headers", Json::object());
  // nullopt turns the check off. "" requires the header to be absent or empty.
  if (t.wire.content_type)
    EXPECT_EQ(headers.value("content-type", std::string()), *t.wire.content_type);
  // With no expected token, both the authorization header and the qv-auth cookie must be missing.
  // Otherwise both must carry the token, the header with a "Bearer " prefix.
  if (c.expected_token.empty()) {
    EXPECT_FALSE(headers.contains("authorization"));
    EXPECT_FALSE(entry["cookies"].contains("qv-auth"));
  } else {
    EXPECT_EQ(headers.value("authorization", std::string()), "Bearer " + c.expected_token);
    EXPECT_EQ(entry["cookies"].value("qv-auth", std::string()), c.expected_token);
  }
  // The check runs only on success, since after a throw the answer is still null.
  if (t.check && failed_with == 0) t.check(answer, c);
}

// Each case's name becomes its test name, so names must be unique and fit GoogleTest's naming
// rules.
INSTANTIATE_TEST_SUITE_P(EveryCall, HubApiWire, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
