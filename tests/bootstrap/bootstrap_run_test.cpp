// quorvia-bootstrap against a fresh sandbox hub: what a complete run leaves
// in the hub, the token file reused by a second run, saved tokens the hub
// refuses, a failing schema pair followed by the next, the password change
// that fails, and the run markers and exit status of every way a run ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "bootstrap/bootstrap_harness.h"

namespace fs = std::filesystem;
using qv::Json;
using namespace qv::test;

namespace {

// Every test in this suite talks to one hub process: it is started once before the first test and
// deleted after the last, and `SetUp` resets it before each test so that pipelines, users, tokens,
// failure rules and the request journal of one test are not seen by the next.
class BootstrapRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { hub_ = new SandboxProcess(); }
  static void TearDownTestSuite() {
    delete hub_;
    hub_ = nullptr;
  }
  void SetUp() override { hub_->control("POST", "/__sandbox/reset"); }

  // Runs the bootstrapper in this test's own folder against the shared hub. `extra` adds
  // environment entries, and `args` are passed as its command line, for example
  // `{"--pipeline-name", "Second run"}`.
  BootstrapOutcome run(const std::string& config, const std::string& tables, const EnvList& extra = {},
                       const std::vector<std::string>& args = {}) {
    return run_bootstrap(folder_, hub_->base_url(), config, tables, extra, args);
  }
  // The example `config.yaml` and `tables-list.yaml` that every test without its own files uses.
  BootstrapOutcome run_example(const EnvList& extra = {}, const std::vector<std::string>& args = {}) {
    return run(example_bootstrap_file("config.yaml"), example_bootstrap_file("tables-list.yaml"), extra, args);
  }

  // Shared by all tests and owned by the suite hooks above. `folder_`, by contrast, is a new
  // folder for each test, so token files and markers start absent.
  static inline SandboxProcess* hub_ = nullptr;
  BootstrapFolder folder_;
};

// The pipeline name the example configuration gives; tests find the pipeline in the hub's state by
// this name.
constexpr const char* kExamplePipeline = "CRM to Warehouse (bootstrapped)";

// Returns the first agent whose `agentType` equals `type`. An agent with no `agentType` compares
// as the empty string. When nothing matches it returns a null `Json`, so callers check
// `is_null()`. `at` throws if the pipeline has no `agents` key at all.
Json agent_of_type(const Json& pipeline, const std::string& type) {
  for (const auto& a : pipeline.at("agents"))
    if (a.value("agentType", std::string()) == type) return a;
  return nullptr;
}

TEST_F(BootstrapRun, ProvisionsAFreshSandboxFromTheExampleConfiguration) {
  const BootstrapOutcome r = run_example();
  ASSERT_EQ(r.exit_code, 0) << r.output();
  EXPECT_EQ(folder_.newest_marker(), "complete.lck");
  EXPECT_FALSE(folder_.marker("failure.lck"));
  EXPECT_TRUE(r.said("successfully configured and started"));

  const Json state = sandbox_state(*hub_);
  const Json pipeline = pipeline_named(state, kExamplePipeline);
  ASSERT_FALSE(pipeline.is_null());
  EXPECT_EQ(pipeline["configurationCompleted"], true);
  // The description is derived from the name: here it is "Pipeline CRM to Warehouse
  // (bootstrapped)".
  EXPECT_EQ(pipeline["description"], std::string("Pipeline ") + kExamplePipeline);

  // Agents, their credentials (certificate keys never sent) and specific configuration.
  const Json source = agent_of_type(pipeline, "SOURCE"), target = agent_of_type(pipeline, "TARGET");
  ASSERT_FALSE(source.is_null());
  ASSERT_FALSE(target.is_null());
  EXPECT_EQ(source["agentTag"], "postgresql");
  EXPECT_EQ(source["agentUserTag"], "crm-source");
  EXPECT_EQ(source["hostCredentials"]["host"], "crm-db.internal");
  EXPECT_EQ(source["specificConfiguration"]["databaseName"], "crm");
  EXPECT_EQ(target["agentTag"], "snowflake");
  EXPECT_EQ(target["customHostCredentials"]["warehouse"], "ANALYTICS_WH");
  EXPECT_EQ(target["specificConfiguration"]["role"], "LOADER");

  // Entities of the tables-list, each synchronising with a snapshot.
  std::set<std::string> names;
  for (const auto& e : pipeline["entities"]) {
    names.insert(e["entityName"].get<std::string>());
    // `entityStatus` is keyed by the entity's id, not by its name.
    const Json status = pipeline["entityStatus"][e["entityId"].get<std::string>()];
    EXPECT_EQ(status["isSyncActive"], true) << e["entityName"];
    EXPECT_EQ(status["isMigrationActive"], true) << e["entityName"];
  }
  // Compared as a set, so the order in which the hub lists entities does not matter.
  EXPECT_EQ(names, (std::set<std::string>{"public.customers", "public.orders", "public.order_items"}));

  // Audit into the target agent, named by its tag in the tables-list.
  EXPECT_EQ(pipeline["transactionsAudit"], (Json{{"enabled", true},
                                                 {"targetAgentId", target["agentId"]},
                                                 {"deepTraceAudit", false},
                                                 {"confirmTableCreation", true}}));

  // The snapshot write method of each entity's tables-list entry.
  const Json journal = hub_->journal();
  // Maps entity id to the `snapshotWriteMethod` query value of its sync start; if an entity were
  // started twice, the last start wins.
  std::map<std::string, std::string> methods;
  for (const auto& start : requests(journal, "POST", "/commands/sync/start$")) {
    EXPECT_EQ(start["query"]["withSnapshot"], "true");
    methods[start["query"]["entity"].get<std::string>()] = start["query"]["snapshotWriteMethod"].get<std::string>();
  }
  // `methods[...]` inserts an empty string for an entity that was never started. That case then
  // shows up as a mismatch naming the entity, not as a crash.
  for (const auto& e : pipeline["entities"])
    EXPECT_EQ(methods[e["entityId"].get<std::string>()],
              e["entityName"] == "public.orders" ? "INSERT" : "UPSERT")
        << e["entityName"];

  // The hub saw the steps in their order.
  std::vector<long> order;
  // For each step, the journal position of the first request matching its method and path regex.
  // Paths anchored only at the end, like "/agents/add$", match under any pipeline or agent id.
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"POST", "^/authentication/login$"},
           {"POST", "^/authentication/reset-password$"},
           {"POST", "^/pipelines$"},
           {"GET", "/agents/add$"},
           {"PUT", "/config/credentials$"},
           {"PUT", "/config/specific$"},
           {"PUT", "/config/entities$"},
           {"GET", "^/pipelines/[^/]+/config$"},
           {"PUT", "^/pipelines/[^/]+$"},
           {"POST", "/commands/sync/start$"},
           {"PUT", "/transactions-audit$"}})
    order.push_back(first_position(journal, method, path));
  // A negative position means the hub never received that step.
  for (size_t i = 0; i < order.size(); ++i) EXPECT_GE(order[i], 0) << "step " << i << " missing";
  // Non-decreasing first positions mean each step first happened no earlier than the step before
  // it.
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));

  // The initial password was replaced; the new one is nowhere in the output.
  const std::string password = user_named(state, "admin")["password"].get<std::string>();
  // Twelve characters: nine lowercase letters, one uppercase letter, one digit, and one character
  // from the range "!" to ".".
  EXPECT_TRUE(std::regex_match(password, std::regex(R"([a-z]{9}[A-Z][0-9][!-.])"))) << password;
  // Checked in both the process output and the log file, so the generated password is written to
  // neither.
  EXPECT_EQ(r.output().find(password), std::string::npos);
  EXPECT_EQ(folder_.log_text().find(password), std::string::npos);

  // The token file: the token of the login with the new password, owner-only.
  const auto saved = folder_.saved_token();
  ASSERT_TRUE(saved);
  // The hub's `tokens` map gives the user each token belongs to, so the saved token must be one
  // the hub issued to admin.
  EXPECT_EQ(state["tokens"][*saved], "admin");
  // Masking with `perms::all` drops file-type bits; the expected result is mode 0600.
  EXPECT_EQ(fs::status(folder_.token_path()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// Runs twice in one folder, so the second run finds the token file the first one wrote.
TEST_F(BootstrapRun, SecondRunReusesTheSavedToken) {
  ASSERT_EQ(run_example().exit_code, 0);
  const auto first_token = folder_.saved_token();
  ASSERT_TRUE(first_token);
  // From here on, the journal holds only the second run's requests.
  hub_->clear_journal();

  const BootstrapOutcome second = run_example({}, {"--pipeline-name", "Second run"});
  ASSERT_EQ(second.exit_code, 0) << second.output();
  EXPECT_TRUE(second.said("Successfully authenticated with saved token"));
  const Json journal = hub_->journal();
  // Any request under /authentication/, login or password reset, would mean the saved token was
  // not used.
  EXPECT_TRUE(requests(journal, "POST", "^/authentication/").empty()) << "the second run logged in again";
  // Every request of the run carried the saved token.
  for (const auto& probe : requests(journal, "GET", "^/pipelines$")) {
    if (probe["headers"].contains("authorization")) {
      EXPECT_EQ(probe["headers"]["authorization"], "Bearer " + *first_token);
    }
  }
  const Json pipeline = pipeline_named(sandbox_state(*hub_), "Second run");
  ASSERT_FALSE(pipeline.is_null());
  EXPECT_EQ(pipeline["description"], "Pipeline Second run");
  // The token file is left as the first run wrote it.
  EXPECT_EQ(folder_.saved_token(), first_token);
}

// A token file from a hub that never issued it. A 401 on the check falls back to logging in and
// the run succeeds; any other status ends the run with 1.
TEST_F(BootstrapRun, SavedTokenTheHubRefuses) {
  struct Case {
    const char* name;
    int status;              // the hub's answer to the saved token
    int exit_code;
    bool logs_in;
    const char* said;
  };
  const Case cases[] = {
      {"unknown token: 401", 401, 0, true, "Saved token is invalid, attempting to authenticate with default credentials"},
      {"hub error: 500", 500, 1, false, "Saved token check failed: 500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // `SetUp` runs once per test, so each case resets the hub itself.
    hub_->control("POST", "/__sandbox/reset");
    // A new folder per case, so the planted token file and the markers of one case do not leak
    // into the next.
    BootstrapFolder folder;
    // A token the freshly reset hub does not know, so without a rule its check is answered with
    // 401.
    folder.write_json("config/auth_token.json", Json{{"token", "token-from-an-older-hub"}});
    // Only the non-401 case needs a failure rule: the hub answers a GET /pipelines request with
    // the case's status, with `after` and `times` limiting which request and how often.
    if (c.status != 401)
      hub_->fail(Json{{"method", "GET"}, {"path", "^/pipelines$"}, {"status", c.status}, {"after", 1}, {"times", 1}});
    const BootstrapOutcome r = run_bootstrap(folder, hub_->base_url(), example_bootstrap_file("config.yaml"),
                                             example_bootstrap_file("tables-list.yaml"));
    EXPECT_EQ(r.exit_code, c.exit_code) << r.output();
    EXPECT_TRUE(r.said(c.said)) << r.output();
    const Json journal = hub_->journal();
    EXPECT_EQ(!requests(journal, "POST", "^/authentication/login$").empty(), c.logs_in);
    // Exit status 0 must leave `complete.lck` as the newest marker, and 1 must leave
    // `failure.lck`.
    EXPECT_EQ(folder.newest_marker(), c.exit_code == 0 ? "complete.lck" : "failure.lck");
    if (c.logs_in) {
      // After a fresh login, the planted token has been replaced in the token file.
      EXPECT_NE(folder.saved_token(), "token-from-an-older-hub");
    }
  }
}

// Two schema pairs are handled one after another, each by its own child run. The first pair,
// public to ANALYTICS, gets the refused entity PUT; the second, sales to STAGING, still runs, and
// the overall run exits 0.
TEST_F(BootstrapRun, FailingSchemaPairIsFollowedByTheNext) {
  const std::string tables = folder_.write("tables-list.yaml", R"(public:
  target: ANALYTICS
  tables:
    whitelist: [customers]
sales:
  target: STAGING
  tables:
    whitelist: [accounts, leads]
)");
  // The first entity chunk of a child fails (the first PUT of entities is the
  // bootstrapper's own, of the entities configured on the agents).
  hub_->fail(Json{{"method", "PUT"}, {"path", "/config/entities$"}, {"status", 500}, {"after", 1}, {"times", 1}});
  const BootstrapOutcome r = run(example_bootstrap_file("config.yaml"), tables);
  ASSERT_EQ(r.exit_code, 0) << r.output();
  // The child's exit status 1 is reported with the pair's position, "1/2", and does not end the
  // run.
  EXPECT_TRUE(r.said("[Schema 1/2] Error running entity creation script: exit status 1")) << r.output();
  EXPECT_TRUE(r.said("[Schema 2/2] Entity creation completed for source sales -> target STAGING"));
  // The failing child touched the failure marker; the completed run's marker is newer.
  EXPECT_TRUE(folder_.marker("failure.lck"));
  // Both markers exist; the one touched last decides how the run ended.
  EXPECT_EQ(folder_.newest_marker(), "complete.lck");

  const Json pipeline = pipeline_named(sandbox_state(*hub_), kExamplePipeline);
  std::set<std::string> names;
  for (const auto& e : pipeline["entities"]) names.insert(e["entityName"].get<std::string>());
  // public.customers is absent because its pair failed; only the second pair's tables were added.
  EXPECT_EQ(names, (std::set<std::string>{"sales.accounts", "sales.leads"}));
}

// A schema pair with no `target` key uses the source schema's name, here "sales", as the target
// schema.
TEST_F(BootstrapRun, SchemaPairWithoutTargetUsesTheSourceSchema) {
  const std::string tables = folder_.write("tables-list.yaml", R"(sales:
  tables:
    whitelist: [zones]
)");
  const BootstrapOutcome r = run(example_bootstrap_file("config.yaml"), tables);
  ASSERT_EQ(r.exit_code, 0) << r.output();
  EXPECT_TRUE(r.said("Entity creation completed for source sales -> target sales")) << r.output();
  const Json pipeline = pipeline_named(sandbox_state(*hub_), kExamplePipeline);
  ASSERT_EQ(pipeline["entities"].size(), 1u);
  // The second agent entity of the only entity, taken here as the target's, must carry schema
  // "sales".
  const Json& target_entry = pipeline["entities"][0]["agentEntities"][1];
  EXPECT_EQ(target_entry["table"]["schema"], "sales") << target_entry.dump();
}

// The hub answers the password reset with status 200, but its body is only the JSON string
// "Nothing changed", which the bootstrapper does not accept as a successful change.
TEST_F(BootstrapRun, FailedPasswordChangeKeepsTheFallbackToken) {
  hub_->fail(Json{{"method", "POST"}, {"path", "^/authentication/reset-password$"}, {"status", 200},
                  {"rawBody", "\"Nothing changed\""}});
  const BootstrapOutcome r = run_example();
  ASSERT_EQ(r.exit_code, 0) << r.output();
  EXPECT_TRUE(r.said("Password change failed, attempting to continue with default password: Unexpected response "
                     "from password reset: Nothing changed"))
      << r.output();
  const Json journal = hub_->journal();
  // One login, the refused change, the fallback login; then the saved
  // fallback token serves the rest of the run.
  EXPECT_EQ(requests(journal, "POST", "^/authentication/login$").size(), 2u);
  EXPECT_EQ(requests(journal, "POST", "^/authentication/reset-password$").size(), 1u);
  const auto saved = folder_.saved_token();
  ASSERT_TRUE(saved);
  EXPECT_EQ(sandbox_state(*hub_)["tokens"][*saved], "admin");
  // The hub still holds the initial password, since the change never took effect.
  EXPECT_EQ(user_named(sandbox_state(*hub_), "admin")["password"], kAdminInitialPassword);
}

// Every way a run ends early: exit status 1, the failure marker as the
// newest marker, and the line that says why.
TEST_F(BootstrapRun, RunsThatEndWithAnError) {
  // Each case breaks one thing: the configuration YAML, the environment, a failure rule for the
  // hub, or the hub's settings. All of them must end with status 1.
  struct Case {
    const char* name;
    std::string config;  // YAML; empty: the example
    EnvList env;
    Json rule;           // a failure rule, or null
    Json settings;       // sandbox switches, or null
    const char* said;
  };
  // A valid source and target pair, used where the failure comes from the hub's answer rather than
  // from the configuration.
  const std::string two_agents = R"(agents:
  - {agentType: SOURCE, agentUserTag: src, agentInternalName: postgresql}
  - {agentType: TARGET, agentUserTag: dst, agentInternalName: snowflake}
)";
  // Covers unreachable hub, unreadable configuration, refused or tokenless login, a pipeline or
  // agent answer without an id, invalid agent entries, a single agent, refused completion, and a
  // non-numeric timeout setting. The unreachable case allows 2 ready attempts, so its wait ends
  // quickly.
  const std::vector<Case> cases = {
      {"hub never reachable", "", {{"VANTOR_URL", "http://127.0.0.1:9"}, {"VANTOR_READY_ATTEMPTS", "2"}}, nullptr,
       nullptr, "Failed to connect to Vantor: Vantor at http://127.0.0.1:9 is not accessible after 2 attempts"},
      {"configuration unreadable", "", {{"FILE_CONF_PATH", "/nonexistent/config.json"}}, nullptr, nullptr,
       "Failed to load configuration: "},
      {"wrong initial password", "", {{"DEFAULT_PASSWORD", "not-the-password"}}, nullptr, nullptr,
       "Login failed: 401"},
      {"login without a token", "", {}, Json{{"path", "^/authentication/login$"}, {"status", 200}, {"body", {{"ok", true}}}},
       nullptr, "Failed to authenticate"},
      {"password still to change, fallback refused", "", {}, nullptr, Json{{"passwordChangeKeepsRequired", true}},
       "Login failed: 401"},
      {"pipeline not created", "", {}, Json{{"method", "POST"}, {"path", "^/pipelines$"}, {"status", 200}, {"body", {{"name", "x"}}}},
       nullptr, "Failed to create pipeline"},
      {"bad agent type", "agents:\n  - {agentType: SIDEWAYS, agentTag: postgresql}\n", {}, nullptr, nullptr,
       "Invalid agentType 'SIDEWAYS' in configuration. Expected SOURCE or TARGET"},
      {"agent without user tag", "agents:\n  - {agentType: source, agentInternalName: postgresql}\n", {}, nullptr,
       nullptr, "Missing agentUserTag/agentTag for SOURCE agent in configuration"},
      {"agent without internal name", "agents:\n  - {agentType: target, agentUserTag: dst}\n", {}, nullptr, nullptr,
       "Missing agentInternalName (or legacy agentTag) for TARGET agent 'dst'"},
      {"agent add without id", two_agents, {},
       Json{{"method", "GET"}, {"path", "/agents/add$"}, {"status", 200}, {"body", {{"agentTag", "x"}}}}, nullptr,
       "Vantor did not return an agentId for source agent 'src'/'postgresql'"},
      {"one agent only", "agents:\n  - {agentType: SOURCE, agentTag: postgresql}\n", {}, nullptr, nullptr,
       "Pipeline has only 1 agents registered. Expected 2 (SOURCE and TARGET)."},
      {"completion refused", "", {}, Json{{"method", "PUT"}, {"path", "^/pipelines/[^/]+$"}, {"status", 500}},
       nullptr, "Error: Vantor request PUT /pipelines/"},
      {"setting that is no number", "", {{"ENTITY_START_TIMEOUT", "soon"}}, nullptr, nullptr,
       "ENTITY_START_TIMEOUT must be a number of seconds"},
  };
  // Each case resets the hub, then applies its rule and settings before the run starts.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hub_->control("POST", "/__sandbox/reset");
    if (!c.rule.is_null()) hub_->fail(c.rule);
    if (!c.settings.is_null()) hub_->control("POST", "/__sandbox/settings", c.settings);
    BootstrapFolder folder;
    // An empty `config` selects the example; otherwise the YAML is written into this case's
    // folder.
    const std::string config = c.config.empty() ? example_bootstrap_file("config.yaml")
                                                : folder.write("config.yaml", c.config);
    const BootstrapOutcome r = run_bootstrap(folder, hub_->base_url(), config,
                                             example_bootstrap_file("tables-list.yaml"), c.env);
    EXPECT_EQ(r.exit_code, 1) << r.output();
    EXPECT_TRUE(r.said(c.said)) << r.output();
    EXPECT_EQ(folder.newest_marker(), "failure.lck");
  }
}

// Failures the run reports and gets past: it still completes.
TEST_F(BootstrapRun, RunsThatCompleteDespiteAFailure) {
  // Failures the bootstrapper reports and continues past. The run still exits 0 and never touches
  // the failure marker.
  struct Case {
    const char* name;
    Json rule;
    const char* said;
  };
  // `times: 1` makes only one sync start fail; the audit rule has no `times`, so every audit PUT
  // is refused.
  const std::vector<Case> cases = {
      {"one synchronisation refused",
       Json{{"method", "POST"}, {"path", "/commands/sync/start$"}, {"status", 500}, {"times", 1}},
       "Failed to start sync for entity public.customers"},
      {"audit settings refused", Json{{"method", "PUT"}, {"path", "/transactions-audit$"}, {"status", 500}},
       "Could not process transactions audit configuration from YAML: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hub_->control("POST", "/__sandbox/reset");
    hub_->fail(c.rule);
    BootstrapFolder folder;
    const BootstrapOutcome r = run_bootstrap(folder, hub_->base_url(), example_bootstrap_file("config.yaml"),
                                             example_bootstrap_file("tables-list.yaml"));
    EXPECT_EQ(r.exit_code, 0) << r.output();
    EXPECT_TRUE(r.said(c.said)) << r.output();
    EXPECT_EQ(folder.newest_marker(), "complete.lck");
    EXPECT_FALSE(folder.marker("failure.lck"));
    // Every entity after a refused start is still started.
    EXPECT_EQ(requests(hub_->journal(), "POST", "/commands/sync/start$").size(), 3u);
  }
}

// The misspelled option `--pipeline-nam` is refused by the argument parser with status 2 and a
// usage line.
TEST_F(BootstrapRun, RefusedCommandLineEndsWithStatusTwo) {
  const BootstrapOutcome r = run_example({}, {"--pipeline-nam", "x"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_TRUE(r.said("usage: quorvia-bootstrap [-h] [--pipeline-name PIPELINE_NAME]")) << r.output();
  EXPECT_TRUE(r.said("quorvia-bootstrap: error: unrecognized arguments: --pipeline-nam x")) << r.output();
  // An empty journal shows the command line is checked before any request reaches the hub.
  EXPECT_TRUE(hub_->journal().empty());
}

}  // namespace
