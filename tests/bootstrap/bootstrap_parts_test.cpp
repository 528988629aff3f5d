// The bootstrapper's parts on their own: the generated password, entities
// configured on agents, the snapshot write method and audit block lookups,
// the configuration file formats, kinds from the agent type catalog, the
// token file, settings, and child processes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>

#include "bootstrap/agents_setup.h"
#include "bootstrap/bootstrap_harness.h"
#include "bootstrap/bootstrap_settings.h"
#include "bootstrap/child_process.h"
#include "bootstrap/config_file.h"
#include "bootstrap/kinds.h"
#include "bootstrap/password_generator.h"
#include "bootstrap/pipeline_start.h"
#include "bootstrap/token_file.h"
#include "log/log.h"

namespace fs = std::filesystem;
using qv::Json;
using qv::test::BootstrapFolder;

namespace {

TEST(GeneratedPassword, ShapeAndEveryCharacterReachable) {
  std::map<int, std::set<char>> seen;  // position -> characters drawn
  std::set<std::string> distinct;
  // 600 draws of a 12-character password: nine lowercase letters, one uppercase, one digit and one
  // symbol. All draws must be distinct, and every character of each class must turn up at its
  // positions.
  for (int i = 0; i < 600; ++i) {
    const std::string p = qv::generate_password();
    ASSERT_TRUE(std::regex_match(p, std::regex(R"([a-z]{9}[A-Z][0-9][!-.])"))) << p;
    distinct.insert(p);
    for (int k = 0; k < 12; ++k) seen[k].insert(p[k]);
  }
  EXPECT_EQ(distinct.size(), 600u);
  std::set<char> lower;
  // The nine lowercase positions are pooled and must reach all 26 letters together.
  for (int k = 0; k < 9; ++k) lower.insert(seen[k].begin(), seen[k].end());
  EXPECT_EQ(lower.size(), 26u);
  EXPECT_EQ(seen[9].size(), 26u);
  EXPECT_EQ(seen[10].size(), 10u);
  EXPECT_EQ(seen[11].size(), 14u);  // "!" (33) to "." (46)
  // Choosing from an empty character set throws instead of returning anything.
  EXPECT_THROW(qv::secure_choice(""), qv::Error);
}

// Builds a prepared agent whose tag is its id plus -tag and whose configuration holds only the
// given entities.
qv::PreparedAgent agent(const std::string& id, const std::string& type, const Json& entities) {
  return qv::PreparedAgent{id, type, id + "-tag", Json{{"entities", entities}}};
}

TEST(ConfiguredEntities, MergedByNameInOrderOfFirstAppearance) {
  const Json source_entities = Json::array({
      {{"entityName", "S.T"}, {"type", "SingleTable"}, {"entityType", {{"type", "Source"}}},
       {"table", {{"schema", "S"}, {"name", "T"}}}, {"keys", {"id"}}},
      {{"entityName", "S.ONLY"}, {"type", "SingleTable"}, {"entityType", {{"type", "Source"}}}},
  });
  const Json target_entities = Json::array({
      {{"entityName", "S.T"}, {"type", "SingleTable"}, {"entityType", {{"type", "Target"}}},
       {"customProperties", {{"ttl", 5}}}},
  });
  // S.T appears on both agents and merges into one entry with two agentEntities. S.ONLY follows
  // it, in order of first appearance.
  const Json merged = qv::merge_configured_entities({agent("a-src", "SOURCE", source_entities),
                                                     agent("a-dst", "TARGET", target_entities)});
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0]["entityName"], "S.T");
  EXPECT_EQ(merged[1]["entityName"], "S.ONLY");
  // Each merged entity gets a fresh lowercase version-4 UUID whose variant digit is 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(merged[0]["entityId"].get<std::string>(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_NE(merged[0]["entityId"], merged[1]["entityId"]);
  const Json& entries = merged[0]["agentEntities"];
  ASSERT_EQ(entries.size(), 2u);
  // The source entry gains agentId and defaults: empty customProperties and tablesProperties
  // objects and an empty columns array. Its table and keys are carried over.
  EXPECT_EQ(entries[0], (Json{{"type", "SingleTable"},
                              {"entityType", {{"type", "Source"}}},
                              {"agentId", "a-src"},
                              {"customProperties", Json::object()},
                              {"tablesProperties", Json::object()},
                              {"table", {{"schema", "S"}, {"name", "T"}}},
                              {"columns", Json::array()},
                              {"keys", {"id"}}}));
  EXPECT_EQ(entries[1]["agentId"], "a-dst");
  EXPECT_EQ(entries[1]["customProperties"], (Json{{"ttl", 5}}));
  // An agent with no entities yields an empty array, not null.
  EXPECT_EQ(qv::merge_configured_entities({agent("a", "SOURCE", Json::array())}), Json::array());

  // Removing any one of the three required fields makes the merge throw an error whose message
  // names that field.
  for (const char* missing : {"entityName", "type", "entityType"}) {
    Json entity = {{"entityName", "S.T"}, {"type", "SingleTable"}, {"entityType", {{"type", "Source"}}}};
    entity.erase(missing);
    try {
      qv::merge_configured_entities({agent("a", "SOURCE", Json::array({entity}))});
      ADD_FAILURE() << missing << " accepted";
    } catch (const qv::Error& e) {
      EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    }
  }
}

TEST(TablesListLookups, SnapshotWriteMethod) {
  // Two layouts: a schema at the top level with tables.custom, and the same nested under schemas,
  // which the lookup ignores.
  const Json doc = {{"S", {{"tables", {{"custom", {{"T", {{"snapshotWriteMethod", "INSERT"}}}, {"U", Json::object()}}}}}}},
                    {"schemas", {{"N", {{"tables", {{"custom", {{"T", {{"snapshotWriteMethod", "INSERT"}}}}}}}}}}}};
  // Anything not found, a name without a dot included, defaults to UPSERT; only S.T is configured
  // as INSERT.
  const std::pair<const char*, const char*> cases[] = {
      {"S.T", "INSERT"}, {"S.U", "UPSERT"}, {"S.V", "UPSERT"}, {"X.T", "UPSERT"},
      {"ST", "UPSERT"},  {"N.T", "UPSERT"},  // the nested layout is not read
  };
  for (const auto& [name, method] : cases) EXPECT_EQ(qv::snapshot_write_method(doc, name), method) << name;
  // A null document also gives UPSERT.
  EXPECT_EQ(qv::snapshot_write_method(nullptr, "S.T"), "UPSERT");
  // A table name holding a dot: the schema ends at the first one.
  const Json dotted = {{"S", {{"tables", {{"custom", {{"a.b", {{"snapshotWriteMethod", "INSERT"}}}}}}}}}};
  EXPECT_EQ(qv::snapshot_write_method(dotted, "S.a.b"), "INSERT");
}

TEST(TablesListLookups, AuditHolder) {
  const Json audit = {{"enabled", true}};
  const Json at_root = {{"S", {{"target", "T"}}}, {"transactionsAudit", audit}};
  // When transactionsAudit sits at the top level, the whole document is the holder.
  EXPECT_EQ(qv::audit_holder(at_root), at_root);
  const Json in_section = {{"exportMetadata", {{"pipelineId", "p"}}},
                           {"S", {{"target", "T"}, {"transactionsAudit", audit}}},
                           {"R", {{"transactionsAudit", {{"enabled", false}}}}}};
  // Here S is expected, not R, although R also holds a transactionsAudit block, one with enabled
  // false and no target.
  EXPECT_EQ(qv::audit_holder(in_section), in_section["S"]);
  // No block anywhere, or a document that is not an object, gives null.
  EXPECT_TRUE(qv::audit_holder(Json{{"S", {{"target", "T"}}}}).is_null());
  EXPECT_TRUE(qv::audit_holder(Json::array()).is_null());
}

TEST(ConfigurationFile, FormatsByName) {
  BootstrapFolder dir;
  const std::string yaml = "pipelineName: P\nagents: []\n";
  const std::string json = R"({"pipelineName": "P", "agents": []})";
  const Json expected = {{"pipelineName", "P"}, {"agents", Json::array()}};
  // The format follows the extension, matched case-insensitively: .conf reads as JSON, and a name
  // without an extension reads as YAML.
  const std::pair<std::string, std::string> readable[] = {
      {"c.yaml", yaml}, {"c.YML", yaml}, {"c.json", json}, {"c.conf", json}, {"c", yaml},
  };
  for (const auto& [name, text] : readable) EXPECT_EQ(qv::load_bootstrap_config(dir.write(name, text)), expected) << name;
  // Refused inputs: a YAML list where an object is needed, YAML text in a .json file, broken YAML
  // and a plain scalar.
  const std::pair<std::string, std::string> refused[] = {
      {"list.yaml", "- a\n- b\n"}, {"bad.json", yaml}, {"bad.yaml", "a: [1\n"}, {"scalar.conf", "just text"},
  };
  for (const auto& [name, text] : refused) EXPECT_THROW(qv::load_bootstrap_config(dir.write(name, text)), qv::Error) << name;
  EXPECT_THROW(qv::load_bootstrap_config(dir.path("missing.json")), qv::Error);
}

TEST(Kinds, FromTheSettingsOrTheAgentCatalog) {
  const Json config = {{"agents",
                        {{{"agentType", "SOURCE"}, {"agentTag", ""}},
                         {{"agentType", "SOURCE"}, {"agentTag", "MongoDB"}},
                         {{"agentType", "TARGET"}, {"agentTag", "snowflake"}}}}};
  // SOURCE resolves to NoSQL through the MongoDB tag, even though the first SOURCE agent has an
  // empty tag; TARGET's snowflake tag gives SQL.
  EXPECT_EQ(qv::agent_kind_from_config(config, "SOURCE"), "NoSQL");
  EXPECT_EQ(qv::agent_kind_from_config(config, "TARGET"), "SQL");
  // With a lower-case type and tag the lookup misses and falls back to SQL.
  EXPECT_EQ(qv::agent_kind_from_config(Json{{"agents", {{{"agentType", "source"}, {"agentTag", "mongodb"}}}}}, "SOURCE"),
            "SQL");
  // An unknown tag, and below it a config with no agents, both give SQL.
  EXPECT_EQ(qv::agent_kind_from_config(Json{{"agents", {{{"agentType", "TARGET"}, {"agentTag", "no-such-agent"}}}}},
                                       "TARGET"),
            "SQL");
  EXPECT_EQ(qv::agent_kind_from_config(Json::object(), "SOURCE"), "SQL");
  // With the first setting unset and the second NoSQL, both kinds come out NoSQL, though the
  // target agent's tag alone would give SQL.
  const qv::SchemaKinds kinds = qv::resolve_kinds(std::nullopt, std::string("NoSQL"), config);
  EXPECT_EQ(kinds.source_type, "NoSQL");
  EXPECT_EQ(kinds.target_type, "NoSQL");
}

TEST(TokenFile, SavedOwnerOnlyAndReadBack) {
  BootstrapFolder dir;
  const std::string path = dir.path("deep/er/auth_token.json");
  // A missing file reads as no token.
  EXPECT_EQ(qv::read_saved_token(path), std::nullopt);
  // The folders deep/er are created along the way.
  ASSERT_TRUE(qv::save_token(path, "tok-1"));
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  // Written as two-space indented JSON without a trailing newline, with mode 0600.
  EXPECT_EQ(text.str(), "{\n  \"token\": \"tok-1\"\n}");
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(qv::read_saved_token(path), "tok-1");

  std::mutex mu;
  std::string lines;
  // Collects every log line during the bad reads below, to show that no token text reaches the
  // log.
  const int handler = qv::add_log_handler([&](qv::LogLevel, const std::string& line) {
    std::lock_guard<std::mutex> lock(mu);
    lines += line;
  });
  // An empty token, a missing token key, a non-object and truncated JSON all read as no token.
  for (const std::string& content : {std::string(R"({"token": ""})"), std::string(R"({"other": "x"})"),
                                     std::string("[1]"), std::string("{\"token\": \"leaked-secret")})
    EXPECT_EQ(qv::read_saved_token(dir.write("t.json", content)), std::nullopt) << content;
  qv::remove_log_handler(handler);
  EXPECT_EQ(lines.find("leaked-secret"), std::string::npos) << lines;

  // A folder that cannot be made: a warning, no exception.
  dir.write("blocker", "a file");
  // blocker was just written as a file, so blocker/ cannot become a folder and save_token returns
  // false.
  EXPECT_FALSE(qv::save_token(dir.path("blocker/auth_token.json"), "tok"));
}

TEST(Settings, PathsAndTheChildrensEnvironment) {
  qv::BootstrapSettings s;
  s.home = "/home/op";
  s.working_folder = "/srv/work";
  s.file_conf_path = "./conf/config.json";
  // A relative path is resolved against the working folder and a ~/ path against home; the result
  // is the folder holding the file.
  EXPECT_EQ(qv::configuration_folder(s), "/srv/work/conf");
  s.file_conf_path = "~/boot/config.yaml";
  EXPECT_EQ(qv::configuration_folder(s), "/home/op/boot");
  s.file_conf_path = "config.json";
  EXPECT_EQ(qv::configuration_folder(s), "/srv/work");
  // Only a bare ~ or a ~/ prefix expands; ~other is left as written.
  EXPECT_EQ(qv::expand_user("~", "/h"), "/h");
  EXPECT_EQ(qv::expand_user("~other/x", "/h"), "~other/x");

  s.environment = {"PATH=/usr/bin", "VANTOR_URL=http://stale", "SSL_ENABLED=true", "KEEP=a=b"};
  s.ssl_enabled = false;
  s.ssl_skip_verify = true;
  // The stale VANTOR_URL and SSL_ENABLED entries are dropped and the current values appended after
  // the kept ones, SSL_SKIP_VERIFY included. KEEP=a=b survives whole.
  EXPECT_EQ(qv::child_environment(s, "http://hub:1717"),
            (std::vector<std::string>{"PATH=/usr/bin", "KEEP=a=b", "VANTOR_URL=http://hub:1717", "SSL_ENABLED=false",
                                      "SSL_SKIP_VERIFY=true"}));
}

TEST(ChildProcess, StatusEnvironmentAndFailureToStart) {
  // The child's exit status is returned unchanged.
  EXPECT_EQ(qv::run_child_process({"/bin/sh", "-c", "exit 3"}, {}), 3);
  // The child gets only the listed environment, so HOME is unset in it.
  EXPECT_EQ(qv::run_child_process({"/bin/sh", "-c", "test \"$ONLY\" = given && test -z \"$HOME\""}, {"ONLY=given"}), 0);
  // Death by a signal returns 128 plus the signal number, 143 for SIGTERM.
  EXPECT_EQ(qv::run_child_process({"/bin/sh", "-c", "kill -TERM $$"}, {}), 128 + 15);
  // A program that cannot be started throws rather than returning a status.
  EXPECT_THROW(qv::run_child_process({"/nonexistent/create_all_entities"}, {}), qv::Error);
}

}  // namespace
