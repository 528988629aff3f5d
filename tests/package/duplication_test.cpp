// Pipeline duplication: the schema redirection of the exported document, and
// the duplicate and cancel routes of the Automator as processes against the
// sandbox hub process (the copy's agents, credentials and entities as the hub
// stores them, hidden credentials, redirected schemas, refusals, a failed
// entity run, a second request while one runs, and duplications cancelled
// between steps and inside the entity run).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "integration/automator_process.h"
#include "package/duplication_entities.h"
#include "package/pipeline_yaml.h"
#include "package/package_harness.h"
#include "support/sandbox_process.h"

using qv::Json;
using qv::test::SandboxProcess;

namespace {

// The id and hub name of the ERP pipeline. A copy is named after it with " (copy)" appended unless
// another name is asked for.
const std::string kErp = "7f3c1a20-erp-0002";
const std::string kErpName = "ERP (IBM i) to Finance";

// --------------------------------------------------------- schema redirection

struct RedirectCase {
  const char* what;
  const char* document;  // YAML
  // Initialised as {enabled, source, target}. When the first field is false, the names are
  // ignored, as the "no override" case with target X shows.
  qv::package::SchemaOverride override_schemas;
  const char* expected_document;  // YAML of the schema sections after the rewrite
  std::vector<qv::SchemaPair> expected_pairs;
};

// Calls the rewrite function directly, with no hub or Automator process involved.
TEST(DuplicationSchemas, RedirectRewritesSectionsSoTheRunsReadAndWriteThere) {
  // In the flat layout every top-level key except exportMetadata is a schema section. Both
  // sections list a table ORDERS, with different names.
  const char* flat = "exportMetadata: {pipelineId: p}\n"
                     "SALES: {target: DW, tables: {ORDERS: {name: ORD}}}\n"
                     "HR: {target: HRDW, tables: {STAFF: {}, ORDERS: {name: OTHER}}}\n";
  // The nested layout keeps its sections under a "schemas" key, and the rewrite leaves that
  // nesting in place.
  const char* nested = "schemas:\n  SALES: {target: DW, tables: {ORDERS: {}}}\n";
  // In the source-only case, SALES's ORDERS (named ORD) is kept and HR's ORDERS (named OTHER) is
  // dropped. STAFF is added after it, and the merged section keeps DW, the first section's target.
  // A source name of only spaces counts as no override, so the document and pairs come out
  // unchanged.
  const RedirectCase cases[] = {
      {"no override", flat, {false, std::nullopt, std::string("X")},
       "exportMetadata: {pipelineId: p}\n"
       "SALES: {target: DW, tables: {ORDERS: {name: ORD}}}\n"
       "HR: {target: HRDW, tables: {STAFF: {}, ORDERS: {name: OTHER}}}\n",
       {{"SALES", "DW"}, {"HR", "HRDW"}}},
      {"target only: every section writes to it", flat, {true, std::nullopt, std::string("STAGE")},
       "exportMetadata: {pipelineId: p}\n"
       "SALES: {target: STAGE, tables: {ORDERS: {name: ORD}}}\n"
       "HR: {target: STAGE, tables: {STAFF: {}, ORDERS: {name: OTHER}}}\n",
       {{"SALES", "STAGE"}, {"HR", "STAGE"}}},
      {"source only: sections merged under it, first entry of a table wins", flat,
       {true, std::string("ARCHIVE"), std::nullopt},
       "exportMetadata: {pipelineId: p}\n"
       "ARCHIVE: {target: DW, tables: {ORDERS: {name: ORD}, STAFF: {}}}\n",
       {{"ARCHIVE", "DW"}}},
      {"both", flat, {true, std::string("ARCHIVE"), std::string("STAGE")},
       "exportMetadata: {pipelineId: p}\n"
       "ARCHIVE: {target: STAGE, tables: {ORDERS: {name: ORD}, STAFF: {}}}\n",
       {{"ARCHIVE", "STAGE"}}},
      {"nested layout", nested, {true, std::nullopt, std::string("STAGE")},
       "schemas:\n  SALES: {target: STAGE, tables: {ORDERS: {}}}\n", {{"SALES", "STAGE"}}},
      {"no sections: one pair of the override's names", "exportMetadata: {pipelineId: p}\n",
       {true, std::nullopt, std::string("STAGE")}, "exportMetadata: {pipelineId: p}\n", {{"", "STAGE"}}},
      {"blank override is no override", flat, {true, std::string("  "), std::nullopt},
       "exportMetadata: {pipelineId: p}\n"
       "SALES: {target: DW, tables: {ORDERS: {name: ORD}}}\n"
       "HR: {target: HRDW, tables: {STAFF: {}, ORDERS: {name: OTHER}}}\n",
       {{"SALES", "DW"}, {"HR", "HRDW"}}},
  };
  for (const auto& c : cases) {
    // first_difference returns an empty string when the two documents are equal; otherwise it
    // describes where they first differ.
    const auto out = qv::package::redirect_schemas(qv::test::yaml(c.document), c.override_schemas);
    EXPECT_EQ(qv::test::first_difference(qv::test::yaml(c.expected_document), out.document), "") << c.what;
    EXPECT_EQ(out.pairs, c.expected_pairs) << c.what;
  }
}

// ------------------------------------------------------------------- routes

// A sandbox hub and an Automator logged in to it.
struct Console {
  // hub is declared before app, so the hub starts first and the Automator is destroyed first.
  // Login failure throws, which ends the test with the hub's answer as the message.
  explicit Console(std::vector<std::string> hub_args = {}) : hub(std::move(hub_args)) {
    token = hub.login_token();
    auto r = app.login(hub.base_url(), SandboxProcess::kDemoUser, SandboxProcess::kDemoPassword);
    if (r.status != 200) throw std::runtime_error("login failed: " + r.body);
  }
  // The pipeline as the hub stores it (control view: agents with secrets).
  Json stored_pipeline(const std::string& id) {
    // The control view includes agent secrets. A missing id yields null, which is why callers
    // check is_object before reading the result.
    const Json state = hub.control("GET", "/__sandbox/state");
    for (const auto& p : state["pipelines"])
      if (p.value("pipelineId", "") == id) return p;
    return nullptr;
  }
  // The pipeline's tables-list document without its export header and
  // notification settings, read from the hub process.
  Json document(const std::string& id) {
    // Exports the pipeline with a client of its own, using the token taken straight from the hub,
    // so the result does not depend on the Automator. exportMetadata is erased because it differs
    // between an original and its copy.
    qv::HubSession session{std::make_shared<qv::VantorClient>(hub.base_url()), token};
    qv::package::PipelineYamlOptions options;
    options.include_global_config = false;
    Json doc = qv::package::pipeline_document(qv::package::export_sources(session), id, options);
    doc.erase("exportMetadata");
    return doc;
  }
  qv::test::HttpResponse duplicate(const std::string& id, const Json& body) {
    return app.post("/api/duplicate/pipeline/" + id, body);
  }
  SandboxProcess hub;
  qv::test::AutomatorProcess app;
  std::string token;
};

// Starts from the four fields a request must carry. Each key in changes replaces or adds a field,
// so a null value sends that field as null, which the refusal cases rely on.
Json request_body(Json changes = Json::object()) {
  Json body = {{"sourceAgentTag", "db2i"},
               {"targetAgentTag", "oracle"},
               {"sourceAgentPassword", "New-Src-Pass-1"},
               {"targetAgentPassword", "New-Tgt-Pass-1"}};
  for (auto& [k, v] : changes.items()) body[k] = v;
  return body;
}

// A document without what differs between an original and its copy by
// construction: identifiers (the group's among them), and the schedules,
// which a duplication never creates (it runs with scheduling off).
Json comparable(Json value) {
  // The listed keys are dropped at every depth, and arrays are rewritten element by element.
  static const std::set<std::string> dropped = {"id", "agentId", "pipelineId", "schedules", "group_schedules"};
  if (value.is_object()) {
    Json out = Json::object();
    for (auto& [k, v] : value.items())
      if (!dropped.count(k)) out[k] = comparable(v);
    return out;
  }
  if (value.is_array())
    for (auto& v : value) v = comparable(v);
  return value;
}

// Returns the first agent entity whose entityType type equals side ("Source" or "Target"), or null
// if there is none.
const Json* agent_entity(const Json& entity, const std::string& side) {
  for (const auto& a : entity["agentEntities"])
    if (a["entityType"].value("type", "") == side) return &a;
  return nullptr;
}

TEST(DuplicationRoutes, CopyMatchesTheOriginalApartFromIdentifiers) {
  Console c;
  // Host and port overrides reach only the target agent. sourcePort 0 leaves the source port as it
  // was, because the expected source credentials below keep the original port.
  auto r = c.duplicate(kErp, request_body({{"targetHost", "fin-ora-copy.internal"}, {"targetPort", 1522},
                                           {"sourcePort", 0}}));
  ASSERT_EQ(r.status, 200) << r.body;
  const Json answer = r.json();
  EXPECT_EQ(answer["originalPipelineId"], kErp);
  EXPECT_EQ(answer["newPipelineName"], kErpName + " (copy)");
  EXPECT_EQ(answer["entityCloneStatus"], "completed");
  EXPECT_EQ(answer["sourceAgent"], (Json{{"type", "SOURCE"}, {"tag", "db2i"}}));
  EXPECT_EQ(answer["targetAgent"], (Json{{"type", "TARGET"}, {"tag", "oracle"}}));
  EXPECT_EQ(answer["agentsAvailable"], true);
  EXPECT_EQ(answer["deployedAgents"], Json::array());
  const std::string copy_id = answer["newPipelineId"];

  const Json copy = c.stored_pipeline(copy_id);
  const Json original = c.stored_pipeline(kErp);
  ASSERT_TRUE(copy.is_object());
  EXPECT_EQ(copy["name"], kErpName + " (copy)");
  EXPECT_EQ(copy["configurationCompleted"], true);
  ASSERT_EQ(copy["agents"].size(), 2u);
  // Agents are compared by position: index 0 is the source and takes the source password, index 1
  // is the target and takes the target password.
  for (int i = 0; i < 2; ++i) {
    const Json& was = original["agents"][i];
    const Json& now = copy["agents"][i];
    EXPECT_EQ(now["agentType"], was["agentType"]);
    EXPECT_NE(now["agentId"], was["agentId"]);
    EXPECT_EQ(now["customHostCredentials"], was["customHostCredentials"]);
    EXPECT_EQ(now["specificConfiguration"], was["specificConfiguration"]);
    Json expected_credentials = was["hostCredentials"];
    expected_credentials["password"] = i == 0 ? "New-Src-Pass-1" : "New-Tgt-Pass-1";
    if (i == 1) {
      expected_credentials["host"] = "fin-ora-copy.internal";
      expected_credentials["port"] = 1522;
    }
    EXPECT_EQ(qv::test::first_difference(Json::parse(expected_credentials.dump()), now["hostCredentials"]), "") << i;
  }
  // No mask ever reached the hub in place of a secret.
  for (const auto& req : c.hub.journal()) {
    const std::string raw = req.value("rawBody", "");
    EXPECT_EQ(raw.find("<hidden>"), std::string::npos) << req["path"];
    EXPECT_EQ(raw.find("*******"), std::string::npos) << req["path"];
  }

  // The copy's document, exported as the original's was, is the original's
  // apart from its header.
  const Json was = c.document(kErp);
  const Json now = c.document(copy_id);
  // Makes sure the export has an ERPLIB section and groups, so the comparison below cannot pass on
  // two empty documents.
  ASSERT_TRUE(was.contains("ERPLIB") && was.contains("groups")) << was.dump();
  EXPECT_EQ(qv::test::first_difference(comparable(was), comparable(now)), "");
  // The copy's entities name the copy's agents.
  std::set<std::string> copy_agents = {copy["agents"][0]["agentId"], copy["agents"][1]["agentId"]};
  ASSERT_EQ(copy["entities"].size(), original["entities"].size());
  for (const auto& e : copy["entities"])
    for (const auto& a : e["agentEntities"]) EXPECT_TRUE(copy_agents.count(a.value("agentId", ""))) << e;
  // The function was compiled for the copy.
  bool compiled = false;
  // Passes if any POST compiled the mapping function NameCleaner on the copy's path.
  for (const auto& req : c.hub.journal())
    compiled = compiled || (req["method"] == "POST" &&
                            req["path"] == "/pipelines/" + copy_id +
                                               "/config/entities/mapping-functions/compile-mapping-function" &&
                            req["body"].value("udfName", "") == "NameCleaner");
  EXPECT_TRUE(compiled);
}

TEST(DuplicationRoutes, HiddenCredentialsAreNeverCopiedAsValues) {
  // The streaming agent of the telemetry pipeline keeps a SASL password
  // among its custom credentials, which the hub answers as "<hidden>".
  Console c;
  // cloneEntities is false, so only the agents and credentials of the telemetry pipeline are
  // copied.
  auto r = c.duplicate("7f3c1a20-iot-0005", {{"sourceAgentTag", "cassandra"}, {"targetAgentTag", "kafka"},
                                              {"sourceAgentPassword", "P1"}, {"targetAgentPassword", "P2"},
                                              {"cloneEntities", false}});
  ASSERT_EQ(r.status, 200) << r.body;
  const Json copy = c.stored_pipeline(r.json()["newPipelineId"]);
  ASSERT_EQ(copy["agents"].size(), 2u);
  const Json& target = copy["agents"][1];
  // The hidden SASL password key is left out of the copy's custom credentials; only saslMechanism
  // remains.
  EXPECT_EQ(target["customHostCredentials"], (Json{{"saslMechanism", "SCRAM-SHA-512"}}));
  EXPECT_EQ(target["hostCredentials"]["password"], "P2");
  EXPECT_EQ(copy["agents"][0]["hostCredentials"]["password"], "P1");
  EXPECT_EQ(copy.dump().find("<hidden>"), std::string::npos) << copy.dump();
  EXPECT_EQ(copy.dump().find("*******"), std::string::npos) << copy.dump();
  // The Automator logs a notice that it met the hidden value.
  EXPECT_NE((c.app.process().output() + c.app.process().error_output()).find("The hub shows the target agent's saslPassword hidden"),
            std::string::npos);
}

TEST(DuplicationRoutes, RedirectedTargetSchemaAndNamesTakenOrWithoutEntities) {
  Console c;
  auto r = c.duplicate(kErp, request_body({{"newPipelineName", "Staging copy"}, {"overrideSchemas", true},
                                           {"overrideTargetSchema", "STAGE"}}));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["entityCloneStatus"], "completed");
  // The expected document is the original's export with only ERPLIB's target changed from FIN to
  // STAGE.
  Json expected = c.document(kErp);
  ASSERT_EQ(expected["ERPLIB"]["target"], "FIN");
  expected["ERPLIB"]["target"] = "STAGE";
  EXPECT_EQ(qv::test::first_difference(comparable(expected), comparable(c.document(r.json()["newPipelineId"]))), "");
  const Json entities = c.stored_pipeline(r.json()["newPipelineId"])["entities"];
  ASSERT_EQ(entities.size(), c.stored_pipeline(kErp)["entities"].size());
  // Each entity's target side must name the STAGE schema and scope, while its source side keeps
  // ERPLIB.
  for (const auto& e : entities) {
    const Json* target = agent_entity(e, "Target");
    const Json* source = agent_entity(e, "Source");
    ASSERT_TRUE(target && source) << e;
    EXPECT_EQ((*target)["table"].value("schema", ""), "STAGE") << e["entityName"];
    EXPECT_EQ((*target)["entityObject"].value("scope", ""), "STAGE") << e["entityName"];
    EXPECT_EQ((*source)["table"].value("schema", ""), "ERPLIB") << e["entityName"];
  }

  // The name is taken now: created with a suffix, then given the asked name again.
  auto again = c.duplicate(kErp, request_body({{"newPipelineName", "Staging copy"}, {"cloneEntities", false}}));
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.json()["newPipelineName"], "Staging copy");
  EXPECT_EQ(again.json()["entityCloneStatus"], "skipped");
  const Json second = c.stored_pipeline(again.json()["newPipelineId"]);
  EXPECT_EQ(second["name"], "Staging copy");
  EXPECT_EQ(second["configurationCompleted"], true);
  // Skipping entities still leaves the copy marked configured, with no entities.
  EXPECT_TRUE(second["entities"].empty());
  bool created_with_suffix = false;
  for (const auto& req : c.hub.journal())
    created_with_suffix = created_with_suffix || (req["method"] == "POST" && req["path"] == "/pipelines" &&
                                                   req["body"].value("name", "") == "Staging copy (restored)");
  EXPECT_TRUE(created_with_suffix);
}

TEST(DuplicationRoutes, FailedEntityCreationIsReportedAfterTheCopyIsMarkedConfigured) {
  Console c;
  // The source tables cannot be listed, so the entity run for the only
  // schema pair fails as a whole.
  c.hub.fail({{"method", "GET"}, {"path", "/discovery/tables"}, {"status", 500}});
  auto r = c.duplicate(kErp, request_body({{"newPipelineName", "Broken copy"}}));
  EXPECT_EQ(r.status, 500);
  const std::string detail = r.json()["detail"];
  // The detail names the failed schema pair, source then target, here ERPLIB->FIN.
  EXPECT_EQ(detail.rfind("Entity cloning failed: ERPLIB->FIN: ", 0), 0u) << detail;
  std::string copy_id;
  const Json state = c.hub.control("GET", "/__sandbox/state");
  // The error answer carries no pipeline id, so the copy is found by its name in the hub state.
  for (const auto& p : state["pipelines"])
    if (p.value("name", "") == "Broken copy") {
      copy_id = p["pipelineId"];
      EXPECT_EQ(p["configurationCompleted"], true);
    }
  EXPECT_FALSE(copy_id.empty()) << "the copy stays in the hub";
  // The flags were cleared.
  EXPECT_EQ(c.app.post("/api/duplicate/cancel").json()["success"], false);
}

TEST(DuplicationRoutes, RefusalsBeforeAnythingReachesTheHub) {
  Console c;
  // The journal is cleared here, so the emptiness check at the end covers only the requests below.
  c.hub.clear_journal();
  struct Refusal {
    Json changes;
    int status;
    std::string detail;
  } refusals[] = {
      {{{"sourceAgentTag", nullptr}}, 400, "sourceAgentTag is required"},
      {{{"sourceAgentTag", ""}}, 400, "sourceAgentTag is required"},
      {{{"targetAgentTag", " "}}, 400, "targetAgentTag is required"},
      {{{"sourceAgentPassword", ""}}, 400, "sourceAgentPassword is required"},
      {{{"targetAgentPassword", nullptr}}, 400, "targetAgentPassword is required"},
      {{{"overrideSchemas", true}}, 400,
       "At least one of overrideSourceSchema or overrideTargetSchema must be provided when overrideSchemas is "
       "enabled"},
      {{{"overrideSchemas", true}, {"overrideTargetSchema", ""}}, 400,
       "At least one of overrideSourceSchema or overrideTargetSchema must be provided when overrideSchemas is "
       "enabled"},
  };
  for (const auto& f : refusals) {
    auto r = c.duplicate(kErp, request_body(f.changes));
    EXPECT_EQ(r.status, f.status) << f.changes;
    EXPECT_EQ(r.json()["detail"], f.detail) << f.changes;
  }
  // Both names of a field are read.
  Json snake = {{"source_agent_tag", "db2i"}, {"target_agent_tag", "oracle"}, {"source_agent_password", "p"}};
  EXPECT_EQ(c.duplicate(kErp, snake).json()["detail"], "targetAgentPassword is required");
  // A field of the wrong type is a validation failure.
  auto typed = c.duplicate(kErp, request_body({{"sourcePort", "twelve"}}));
  EXPECT_EQ(typed.status, 422) << typed.body;
  // None of the refused requests above reached the hub.
  EXPECT_TRUE(c.hub.journal().empty()) << c.hub.journal().dump();

  // Nothing running: the cancel changes nothing.
  auto cancel = c.app.post("/api/duplicate/cancel");
  ASSERT_EQ(cancel.status, 200);
  EXPECT_EQ(cancel.json(), (Json{{"success", false}, {"message", "No duplicate pipeline is currently running"}}));

  // A stage failure is a 500 naming the stage, and the flags are cleared.
  auto missing = c.duplicate("no-such-pipeline", request_body());
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(missing.json()["detail"].get<std::string>().rfind("Failed to retrieve pipeline agent configuration: ", 0),
            0u)
      << missing.body;
  EXPECT_EQ(c.duplicate(kErp, request_body({{"cloneEntities", false}})).status, 200);

  c.app.post("/api/logout");
  // After logout, both routes refuse with 401 before reading the body.
  for (const auto& path : {"/api/duplicate/pipeline/" + kErp, std::string("/api/duplicate/cancel")}) {
    auto r = c.app.post(path, request_body());
    EXPECT_EQ(r.status, 401) << path;
    EXPECT_EQ(r.json()["detail"], "Authentication required") << path;
  }
}

// Waits until the hub holds a pipeline named `name`; its id, or "".
std::string wait_for_pipeline(Console& c, const std::string& name, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const Json state = c.hub.control("GET", "/__sandbox/state");
    for (const auto& p : state["pipelines"])
      if (p.value("name", "") == name) return p["pipelineId"];
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "";
}

TEST(DuplicationRoutes, SecondRequestRefusedAndCancelLeavesTheCopyUnconfigured) {
  // Every hub answer is slowed, so the duplication is still running when the
  // second request and the cancel arrive.
  Console c({"--latency-ms", "150"});
  // std::launch::async starts a thread at once, so the first duplication runs while the test goes
  // on.
  auto first = std::async(std::launch::async, [&] { return c.duplicate(kErp, request_body()); });
  // Once the copy exists, the first duplication has reached the hub and is still running, because
  // every hub answer is slowed.
  const std::string copy_id = wait_for_pipeline(c, kErpName + " (copy)", std::chrono::seconds(60));
  ASSERT_FALSE(copy_id.empty());

  auto second = c.duplicate(kErp, request_body());
  EXPECT_EQ(second.status, 409);
  EXPECT_EQ(second.json()["detail"], "Duplicate already running");

  auto cancel = c.app.post("/api/duplicate/cancel");
  ASSERT_EQ(cancel.status, 200);
  EXPECT_EQ(cancel.json(), (Json{{"success", true}, {"message", "Duplicate cancellation requested"}}));

  // get blocks until the first request answers. A cancelled duplication answers 400.
  auto answer = first.get();
  EXPECT_EQ(answer.status, 400) << answer.body;
  EXPECT_EQ(answer.json()["detail"], "Duplicate pipeline cancelled by user");
  const Json copy = c.stored_pipeline(copy_id);
  ASSERT_TRUE(copy.is_object());
  EXPECT_EQ(copy["configurationCompleted"], false);
  // A PUT on the copy's own path would mark it configured; the cancel must stop the run before
  // that request.
  bool marked = false;
  for (const auto& req : c.hub.journal())
    marked = marked || (req["method"] == "PUT" && req["path"] == "/pipelines/" + copy_id);
  EXPECT_FALSE(marked);

  // The flags are cleared: nothing to cancel, and a new request runs.
  EXPECT_EQ(c.app.post("/api/duplicate/cancel").json()["success"], false);
  // A new request with its own name succeeds, confirming the running flag was released.
  auto later = c.duplicate(kErp, request_body({{"cloneEntities", false}, {"newPipelineName", "Later copy"}}));
  EXPECT_EQ(later.status, 200) << later.body;
}

}  // namespace

namespace {

TEST(DuplicationRoutes, CancelDuringTheEntityRunStopsItAfterTheTableInHand) {
  Console c({"--latency-ms", "150"});
  auto first = std::async(std::launch::async, [&] { return c.duplicate(kErp, request_body()); });
  const std::string copy_id = wait_for_pipeline(c, kErpName + " (copy)", std::chrono::seconds(60));
  ASSERT_FALSE(copy_id.empty());
  // Wait until the entity run of the only schema pair reads the copy's source tables.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool discovering = false;
  while (!discovering && std::chrono::steady_clock::now() < deadline) {
    for (const auto& r : c.hub.journal())
      discovering = discovering || (r.value("path", "").rfind("/pipelines/" + copy_id + "/agents/", 0) == 0 &&
                                    r.value("path", "").find("/discovery/") != std::string::npos);
    if (!discovering) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(discovering);
  EXPECT_EQ(c.app.post("/api/duplicate/cancel").json()["success"], true);
  auto answer = first.get();
  EXPECT_EQ(answer.status, 400) << answer.body;
  EXPECT_EQ(answer.json()["detail"], "Duplicate pipeline cancelled by user");
  EXPECT_EQ(c.stored_pipeline(copy_id)["configurationCompleted"], false);
  // Neither the functions nor the completion were sent for the copy.
  for (const auto& r : c.hub.journal()) {
    EXPECT_EQ(r.value("path", "").find("compile-mapping-function"), std::string::npos) << r["path"];
    EXPECT_FALSE(r["method"] == "PUT" && r["path"] == "/pipelines/" + copy_id);
  }
}

}  // namespace
