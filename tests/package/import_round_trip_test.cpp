// A hub moved through its backup: the full hub backup of one sandbox hub,
// exported with secrets, restored into a second, fresh sandbox hub (the
// settings domains, then the pipelines through the package import), and
// exported again gives the same documents apart from identifiers and times.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "config/config_loader.h"
#include "package/full_backup.h"
#include "package/full_backup_import.h"
#include "package/import_harness.h"
#include "package/package_harness.h"
#include "package/package_import.h"
#include "yaml/yaml.h"

using qv::Json;
using qv::test::ExportHub;

namespace {

// The pipelines moved, with the example document their entities come from.
const std::map<std::string, std::string> kMovedPipelines = {
    {"7f3c1a20-crm-0001", "crm_to_warehouse.yaml"},
    {"7f3c1a20-erp-0002", "erp_to_finance.yaml"},
    {"7f3c1a20-hr-0004", "hr_functions.yaml"}};

std::string examples_folder() { return std::string(QV_TEST_DATA) + "/../examples"; }

// The moved pipelines without entities, groups or functions: all of these
// are created from the examples by the engine.
void keep_moved_pipelines(Json& seed) {
  Json kept = Json::array();
  for (auto p : seed["pipelines"])
    if (kMovedPipelines.count(p.value("pipelineId", ""))) {
      p["entities"] = Json::array();
      p["isInMaintenanceMode"] = false;
      p["groups"] = Json::array();
      p["mappingFunctions"] = Json::array();
      kept.push_back(p);
    }
  seed["pipelines"] = kept;
  seed["jobs"] = Json::array();
}

// The examples' entities (and functions) created in the source hub by the engine.
void populate(ExportHub& hub, const qv::test::TempDir& workspace) {
  auto services = qv::test::engine_import_services(hub.session(), workspace);
  for (const auto& [pipeline_id, file] : kMovedPipelines) {
    const std::string path = examples_folder() + "/" + file;
    const auto hints = qv::extract_schema_types_from_yaml(path);
    for (const auto& pair : qv::extract_all_schemas_from_yaml(path)) {
      qv::package::EntityStep step{pipeline_id, pair.source, pair.target, hints.source_type.value_or("SQL"),
                                   hints.target_type.value_or("SQL"), path, examples_folder() + "/functions"};
      const auto outcome = services.create_entities(step);
      ASSERT_TRUE(outcome.success) << file << ": " << outcome.error.value_or("");
      services.compile_functions(step);
    }
  }
}

// A hub with the same source databases and nothing else: no pipelines, no
// jobs, only the demo user, no SMTP, OIDC or global settings.
void fresh_hub(Json& seed) {
  seed["pipelines"] = Json::array();
  seed["jobs"] = Json::array();
  Json demo = Json::array();
  for (const auto& u : seed["users"])
    if (u.value("username", "") == "demo") demo.push_back(u);
  seed["users"] = demo;
  seed["smtp"] = Json::object();
  seed["oidc"] = Json::object();
  seed["globalConfig"] = Json::object();
}

// Entry name -> document (YAML after its comment header).
std::map<std::string, Json> documents_of(const std::string& zip) {
  std::map<std::string, Json> out;
  for (const auto& e : qv::test::read_zip(zip))
    if (e.name.ends_with(".yaml")) out[e.name] = qv::yaml_load(e.text);
  return out;
}

// Pipeline documents by pipeline name, without their metadata and group ids.
std::map<std::string, Json> pipelines_by_name(const std::map<std::string, Json>& docs) {
  std::map<std::string, Json> out;
  for (const auto& [name, doc] : docs) {
    if (name.rfind("pipelines/backup_", 0) != 0) continue;
    Json d = doc;
    std::string pipeline = d["exportMetadata"]["pipelineName"];
    d.erase("exportMetadata");
    if (d.contains("groups"))
      for (auto& [g, group] : d["groups"].items()) group.erase("id");
    out[pipeline] = d;
  }
  return out;
}

// Agents without their hub identifiers, and pipeline records by name.
Json agents_without_ids(Json config) {
  for (auto& a : config["agents"]) {
    a.erase("agentId");
    a.erase("id");
  }
  Json records = Json::object();
  for (auto& r : config["pipelines"]) {
    for (auto& a : r["agents"]) a.erase("agentId");
    records[r["pipelineName"].get<std::string>()] = r["agents"];
  }
  config["pipelines"] = records;
  return config;
}

// Users other than OIDC users (never imported) by name, members in any order.
std::map<std::string, nlohmann::json> local_users(const Json& document) {
  std::map<std::string, nlohmann::json> users;
  for (const auto& u : document["users"])
    if (!u.value("isOidcUser", false)) users[u["username"]] = nlohmann::json::parse(u.dump());
  return users;
}

TEST(ImportRoundTrip, FullHubBackupMovesToAFreshHubAndExportsTheSame) {
  ExportHub source(keep_moved_pipelines);
  qv::test::TempDir workspace;
  populate(source, workspace);
  if (HasFatalFailure()) return;
  const std::string first = qv::package::export_full_vantor_backup(source.sources(), true, std::nullopt);

  ExportHub target(fresh_hub);
  const Json domains = qv::package::import_full_vantor_backup(target.session(), first);
  EXPECT_EQ(domains["users"]["status"], "restored") << domains.dump();
  EXPECT_EQ(domains["smtp"]["status"], "restored") << domains.dump();
  EXPECT_EQ(domains["pipelines"]["status"], "pending") << domains.dump();
  const auto imported = qv::package::import_package(qv::test::engine_import_services(target.session(), workspace), first);
  EXPECT_TRUE(imported.errors.empty()) << imported.message;
  ASSERT_EQ(imported.pipelines.size(), kMovedPipelines.size()) << imported.message;

  const std::string second = qv::package::export_full_vantor_backup(target.sources(), true, std::nullopt);
  const auto one = documents_of(first);
  const auto two = documents_of(second);
  EXPECT_EQ(local_users(one.at("users.yaml")), local_users(two.at("users.yaml")));
  for (const char* domain : {"global-configs.yaml", "smtp.yaml", "webhooks.yaml", "thresholds.yaml", "oidc.yaml"}) {
    const std::string d = qv::test::first_difference(one.at(domain), two.at(domain));
    EXPECT_TRUE(d.empty()) << domain << ": " << d;
  }
  const auto before = pipelines_by_name(one);
  const auto after = pipelines_by_name(two);
  ASSERT_EQ(before.size(), after.size());
  for (const auto& [name, doc] : before) {
    ASSERT_TRUE(after.count(name)) << name << " not imported under its own name";
    const std::string d = qv::test::first_difference(doc, after.at(name));
    EXPECT_TRUE(d.empty()) << name << ": " << d;
  }
  const std::string d = qv::test::first_difference(agents_without_ids(one.at("pipelines/agents-config.yaml")),
                                                   agents_without_ids(two.at("pipelines/agents-config.yaml")));
  EXPECT_TRUE(d.empty()) << "agents-config.yaml: " << d;
}

}  // namespace
