// Round trips of the sandbox hub that provisioning relies on: pipelines and
// agents created through the hub, maintenance mode, groups, target tables
// and mapping functions.
#include <gtest/gtest.h>

#include "core/text.h"
#include "support/sandbox_process.h"
#include "support/sandbox_suite.h"
#include "support/test_data.h"

using qv::Json;
using qv::test::http_request;
using qv::test::HttpResponse;
using qv::test::SandboxProcess;

namespace {

using qv::test::kCrm;


// Adds nothing to SandboxSuite, so these tests run against the same suite-provided hub and login.
class SandboxProvisioningTest : public qv::test::SandboxSuite {
 protected:
};

TEST_F(SandboxProvisioningTest, PipelineWithAddedAgentsShowsThemInItsConfiguration) {
  // Creating a pipeline returns the hub-assigned pipelineId used for every later path.
  Json created = ok("POST", "/pipelines", {{"name", "Orders copy"}, {"description", "Pipeline Orders copy"},
                                           {"configurationCompleted", false}});
  std::string pid = created["pipelineId"];
  ASSERT_FALSE(pid.empty());
  std::string base = "/pipelines/" + pid;
  // agents/add is a GET that returns a new agentId for the given type, user tag and internal name.
  Json source = ok("GET", base + "/agents/add?agentType=source&agentUserTag=crm-copy&agentInternalName=PostgreSQL");
  Json target = ok("GET", base + "/agents/add?agentType=target&agentUserTag=wh-copy&agentInternalName=snowflake");
  std::string sid = source["agentId"], tid = target["agentId"];
  EXPECT_TRUE(ok("GET", base + "/config")["agents"].empty());  // added, not attached yet
  // Attaching names the role in upper case; after both PUTs the configuration lists the two
  // agents.
  ok("PUT", base + "/agents/" + sid + "?agentType=SOURCE");
  ok("PUT", base + "/agents/" + tid + "?agentType=TARGET");
  // Credentials and agent-specific settings are written per agent; customHostCredentials is sent
  // as an empty object.
  ok("PUT", base + "/agents/" + sid + "/config/credentials",
     {{"hostCredentials", {{"host", "db"}, {"port", 5432}, {"password", "s3cret"}}},
      {"customHostCredentials", Json::object()}});
  ok("PUT", base + "/agents/" + sid + "/config/specific", {{"configuration", {{"slotName", "copy"}}}});
  // The pipeline PUT marks the configuration complete, which the config read checks below.
  ok("PUT", base, {{"configurationCompleted", true}, {"name", "Orders copy"}});

  // include_secrets=true is needed for the stored host password to appear; the source is the first
  // agent, and its agentTag is the lowercased internal name.
  Json config = ok("GET", base + "/config?include_secrets=true");
  ASSERT_EQ(config["agents"].size(), 2u);
  EXPECT_EQ(config["agents"][0]["agentTag"], "postgresql");
  EXPECT_EQ(config["agents"][0]["agentUserTag"], "crm-copy");
  EXPECT_EQ(config["agents"][0]["hostCredentials"]["password"], "s3cret");
  EXPECT_EQ(config["agents"][0]["specificConfiguration"]["slotName"], "copy");
  EXPECT_EQ(config["configurationCompleted"], true);
  // The pipeline detail lists the target agent under targetAgentsInfo.
  EXPECT_EQ(ok("GET", base)["targetAgentsInfo"][0]["agentId"], tid);
  // A new postgresql agent discovers the CRM database.
  EXPECT_FALSE(ok("GET", base + "/agents/" + sid + "/discovery/tables?schema=public")["tables"].empty());
  // A new pipeline is listed last; after DELETE, reading it answers 404.
  EXPECT_EQ(ok("GET", "/pipelines").back()["name"], "Orders copy");
  ok("DELETE", base);
  EXPECT_EQ(call("GET", base).status, 404);
}

TEST_F(SandboxProvisioningTest, MaintenanceModeShowsInListAndDetail) {
  std::string base = std::string("/pipelines/") + kCrm;
  // Returns the flag from the list entry for kCrm, or false when that pipeline is not listed.
  auto in_list = [&] {
    for (const auto& p : ok("GET", "/pipelines"))
      if (p["pipelineId"] == kCrm) return p["isInMaintenanceMode"].get<bool>();
    return false;
  };
  // Entering and exiting maintenance must show in both the pipeline list and the pipeline detail.
  ok("POST", base + "/commands/maintenance/enter");
  EXPECT_TRUE(in_list());
  EXPECT_EQ(ok("GET", base)["isInMaintenanceMode"], true);
  ok("POST", base + "/commands/maintenance/exit");
  EXPECT_FALSE(in_list());
  EXPECT_EQ(ok("GET", base)["isInMaintenanceMode"], false);
}

TEST_F(SandboxProvisioningTest, GroupsAreCreatedListedAndAssigned) {
  std::string base = std::string("/pipelines/") + kCrm + "/config/groups";
  // An empty groupId creates a group, and the hub assigns the id returned in the answer.
  Json group = ok("PUT", base, {{"groupId", ""}, {"name", "Nightly"}, {"description", ""}, {"color", "#11223344"}});
  std::string gid = group["groupId"];
  ASSERT_FALSE(gid.empty());
  Json groups = ok("GET", base);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0]["name"], "Nightly");
  // Assigning a mix of known and unknown entities is refused with 400 and assigns none of them:
  // the customers entity still has no groupId afterwards.
  EXPECT_EQ(call("POST", base + "/" + gid + "/assign", Json::array({"ent-crm-customers", "nope"})).status, 400);
  EXPECT_FALSE(ok("GET", std::string("/pipelines/") + kCrm + "/entities")[0]["entity"].contains("groupId"));
  ok("POST", base + "/" + gid + "/assign", Json::array({"ent-crm-customers"}));
  EXPECT_EQ(ok("GET", std::string("/pipelines/") + kCrm + "/entities")[0]["entity"]["groupId"], gid);
  // An unknown group answers 404 even when the entity list is empty.
  EXPECT_EQ(call("POST", base + "/unknown-group/assign", Json::array()).status, 404);
}

TEST_F(SandboxProvisioningTest, TargetTablesAreCreatedFromTheirOwnStatements) {
  std::string base = std::string("/pipelines/") + kCrm + "/config/entities";
  // The table name contains a slash, so it is encoded as a single path segment.
  std::string table = qv::url_encode_segment("inventory/stock");
  std::string exists = base + "/schemas/ANALYTICS/tables/" + table;
  EXPECT_EQ(call("GET", exists).status, 404);
  EXPECT_EQ(call("GET", base + "/schemas/ANALYTICS/tables/customers").status, 200);
  EXPECT_EQ(call("GET", base + "/schemas/ANALYTICS/tables/CUSTOMERS").status, 404);  // exact name only

  // isPK is given as the boolean true and as the string "N"; only sku ends up in the PRIMARY KEY
  // clause.
  Json columns = Json::array(
      {{{"id", 1}, {"name", "sku"}, {"dataType", "VARCHAR"}, {"charMaxLength", 32}, {"isPK", true}, {"isNullable", false}},
       {{"id", 2}, {"name", "on_hand"}, {"dataType", "NUMBER"}, {"numPrec", 10}, {"numScale", 0}, {"isPK", "N"}, {"isNullable", true}}});
  // The generated statement comes back as a plain-text body that quotes both the schema and the
  // raw table name.
  HttpResponse generated = call("PUT", exists + "/statements/create-table", {{"columns", columns}});
  ASSERT_EQ(generated.status, 200);
  std::string statement = generated.body;
  EXPECT_NE(statement.find("CREATE TABLE \"ANALYTICS\".\"inventory/stock\""), std::string::npos);
  EXPECT_NE(statement.find("PRIMARY KEY (\"sku\")"), std::string::npos);
  // A hand-written statement is refused with 400; the generated one is accepted and creates the
  // table, and running it a second time is refused.
  EXPECT_EQ(call("PUT", base + "/statements/create-table", {{"statement", "CREATE TABLE x (y INT)"}}).status, 400);
  ok("PUT", base + "/statements/create-table", {{"statement", statement}});
  EXPECT_EQ(call("GET", exists).status, 200);
  EXPECT_EQ(call("PUT", base + "/statements/create-table", {{"statement", statement}}).status, 400);

  // The new table must then appear through the target agent's discovery, with its columns as
  // requested: isPK true, length 32, NUMBER, nullable.
  std::string discovery = std::string("/pipelines/") + kCrm + "/agents/agt-wh-snow-tgt/discovery/";
  bool listed = false;
  Json tables = ok("GET", discovery + "tables?schema=ANALYTICS");
  for (const auto& t : tables["tables"])
    listed = listed || t["name"] == "inventory/stock";
  EXPECT_TRUE(listed);
  Json cols = ok("GET", discovery + "columns?tableschema=ANALYTICS&tablename=" + table)["columns"];
  ASSERT_EQ(cols.size(), 2u);
  EXPECT_EQ(cols[0]["isPK"], true);
  EXPECT_EQ(cols[0]["charMaxLength"], 32);
  EXPECT_EQ(cols[1]["dataType"], "NUMBER");
  EXPECT_EQ(cols[1]["isNullable"], true);
}

// Builds the source of a class Upper whose onChange takes isSnapshot before Logger only when
// with_flag is set; the comment line mentioning onChange must not count as the declaration.
std::string java_udf(bool with_flag) {
  return std::string("public class Upper {\n  // onChange(a, b) in a comment\n"
                     "  public Pair<MappingFunctionOperation, Map<String, Object>> onChange(Map<String, Object> newValues, "
                     "Map<String, Object> oldValues, MappingFunctionOperation operation, ") +
         (with_flag ? "boolean isSnapshot, " : "") + "Logger logger) {\n    return null;\n  }\n}\n";
}

TEST_F(SandboxProvisioningTest, MappingFunctionsFollowTheHubVersion) {
  std::string base = std::string("/pipelines/") + kCrm + "/config/entities/mapping-functions";
  // Sends the source base64-encoded, as udfName Upper, with Java as the default language.
  auto compile = [&](const std::string& source, const std::string& type = "Java") {
    return call("POST", base + "/compile-mapping-function",
                {{"code", qv::base64_encode(source)}, {"type", type}, {"udfName", "Upper"}});
  };
  // At hub version 2.3, a declaration without isSnapshot, a Scala type and text that is not base64
  // are each refused with 400.
  EXPECT_EQ(call("GET", "/version").body, "2.3.0.0 - build 7a328c2");
  EXPECT_EQ(compile(java_udf(false)).status, 400);
  EXPECT_EQ(compile(java_udf(true), "Scala").status, 400);
  EXPECT_EQ(call("POST", base + "/compile-mapping-function",
                 {{"code", "not base64!"}, {"type", "Java"}, {"udfName", "Upper"}}).status, 400);
  EXPECT_EQ(call("GET", base + "/Upper").status, 404);
  // A successful compile stores the function: reading it back returns the decoded source and the
  // type.
  ASSERT_EQ(compile(java_udf(true)).status, 200);
  Json stored = ok("GET", base + "/Upper");
  EXPECT_EQ(stored["code"], java_udf(true));
  EXPECT_EQ(stored["type"], "Java");

  // After switching to 2.2.9 with the map form, /version answers a JSON object, and only the
  // declaration without the flag compiles.
  hub_->control("POST", "/__sandbox/settings", {{"version", "2.2.9"}, {"versionForm", "map"}});
  EXPECT_EQ(ok("GET", "/version"), Json({{"version", "2.2.9"}}));
  EXPECT_EQ(compile(java_udf(true)).status, 400);
  EXPECT_EQ(compile(java_udf(false)).status, 200);
}

}  // namespace
