// The export packages against the in-process sandbox hub, read back with
// python3's zipfile: the entities package as YAML or ZIP, the full pipeline
// backup, the all-pipelines package, masked and unmasked secrets, function
// sources under their language's extension, and pipelines in maintenance.
#include <gtest/gtest.h>

#include <regex>

#include "core/text.h"
#include "hub/hub_session.h"
#include "package/all_pipelines.h"
#include "package/function_sources.h"
#include "package/package_harness.h"
#include "package/pipeline_packages.h"
#include "package/safe_names.h"
#include "support/test_data.h"

using qv::Json;
using namespace qv::package;
using qv::test::column;
using qv::test::ExportHub;
using qv::test::find_entry;
using qv::test::read_zip;
using qv::test::yaml;
using qv::test::zip_names;

namespace {

using qv::test::kCrm;
using qv::test::kHr;

// Id of the seed's shop pipeline. The maintenance test puts it into maintenance, and
// three_pipelines strips its name, so its id fills the name slot in its file name.
const std::string kShop = "7f3c1a20-shop-0003";
// Agent id that entity_using puts on each target side, so every function folder in the archives is
// "udf-" plus this id.
const std::string kTarget = "agt-wh-snow-tgt";
// The timestamp part of exported file names: eight digits, an underscore, six digits.
const std::string kTs = R"(\d{8}_\d{6})";

// Builds a one-column entity public.<table> into ANALYTICS.<table>, moves its target side
// (agentEntities[1]) onto kTarget, and adds the members of a YAML mapping to the target entity
// type.
Json entity_using(const std::string& table, const std::string& target_type_members) {
  Json e = qv::test::single_entity("public." + table, "public", table, "ANALYTICS", table,
                                   Json::array({column(1, "id", "INT", true)}));
  e["agentEntities"][1]["agentId"] = kTarget;
  const Json members = yaml(target_type_members);
  // Members are set one key at a time, so "{}" leaves the type as single_entity built it, and
  // members not named stay.
  for (const auto& [k, v] : members.items()) e["agentEntities"][1]["entityType"][k] = v;
  return e;
}

// Entities naming functions in every way the export reads.
Json function_entities() {
  // The discovery test expects CleanNames, PyMapper, JsMapper, NoCode and Missing, in that order.
  // A named mappingFunctionInfo hides the udf list (NotThis), an unnamed one hides it as well
  // (Ignored), and a name seen before (CleanNames in audit_log) is not listed again.
  return Json::array(
      {entity_using("customers", "{mappingFunctionInfo: {name: CleanNames, type: Java}, udf: [{name: NotThis}]}"),
       entity_using("orders", "{udf: [{name: PyMapper, type: python}, {name: JsMapper, type: JavaScript}]}"),
       entity_using("order_items", "{mappingFunctionInfo: {type: Java}, udf: [{name: Ignored}]}"),
       entity_using("audit_log", "{udf: [{name: CleanNames, type: Kotlin}, {name: NoCode}, {name: Missing}]}")});
}

// The CRM pipeline with those entities and the functions' code in the hub.
void crm_with_functions(Json& seed) {
  // A reference, so the changes land in the seed that the hub is built from.
  Json& crm = ExportHub::pipeline(seed, kCrm);
  crm["entities"] = function_entities();
  // Code is keyed by udfName. NoCode has empty code and Missing has none, so neither gets a file
  // in the archives. NotThis and Ignored have code but are not referenced, so they get no file
  // either.
  crm["mappingFunctions"] = yaml(R"({
    CleanNames: {udfName: CleanNames, type: Java, code: "public class CleanNames {}\n"},
    PyMapper: {udfName: PyMapper, type: python, code: "def map(row):\n    return row\n"},
    JsMapper: {udfName: JsMapper, type: JavaScript, code: "function map(row) { return row; }\n"},
    NotThis: {udfName: NotThis, type: Java, code: "class NotThis {}"},
    Ignored: {udfName: Ignored, type: Java, code: "class Ignored {}"},
    NoCode: {udfName: NoCode, type: Java, code: ""}})");
}

// regex_match must match the whole text, so every pattern here is anchored at both ends.
bool matches(const std::string& text, const std::string& pattern) { return std::regex_match(text, std::regex(pattern)); }

TEST(FunctionSources, ReferencesFollowTheTargetEntityType) {
  std::vector<std::string> names;
  // Each reference carries the agent id of the target agent entity.
  for (const auto& r : discover_udfs_from_entities(function_entities())) {
    names.push_back(r.name);
    EXPECT_EQ(r.agent_id, kTarget);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"CleanNames", "PyMapper", "JsMapper", "NoCode", "Missing"}));
  // The first naming decides the type and the folder.
  EXPECT_EQ(discover_udfs_from_entities(function_entities())[0].type, "Java");
  // Without agentId, the agent entity's own id is used; the number 42 comes back as the string
  // "42".
  Json no_agent = function_entities();
  no_agent[0]["agentEntities"][1].erase("agentId");
  no_agent[0]["agentEntities"][1]["id"] = 42;
  EXPECT_EQ(discover_udfs_from_entities(no_agent)[0].agent_id, "42");
  // With neither member, agent_id is empty and the folder becomes "udf-unknown". The given type
  // "Kotlin" picks .kt, and the prefix "p/" is used as given.
  no_agent[0]["agentEntities"][1].erase("id");
  const FunctionReference orphan = discover_udfs_from_entities(no_agent)[0];
  EXPECT_FALSE(orphan.agent_id.has_value());
  EXPECT_EQ(function_source_path("p/", orphan, "Kotlin"), "p/udf-unknown/CleanNames.kt");
}

TEST(SafeNames, FileNamesAndExtensions) {
  // Each pair is input then expected output. Slashes, dots and parentheses go, letters outside
  // ASCII, hyphens and underscores stay, and outer spaces are trimmed. A name with nothing left
  // falls back to "pid".
  const char* pipeline_names[][2] = {{"Sales/EU 2024 ", "SalesEU 2024"},
                                     {"CRM to Warehouse", "CRM to Warehouse"},
                                     {"Straße-Übersicht_1 (neu)", "Straße-Übersicht_1 neu"},
                                     {"売上 データ", "売上 データ"},
                                     {"/// ...", "pid"},
                                     {"   ", "pid"},
                                     {"", "pid"}};
  for (const auto& c : pipeline_names) EXPECT_EQ(safe_pipeline_name(c[0], "pid"), c[1]) << c[0];
  // Spaces, slashes and dots are dropped ("agt 1/../x" gives "agt1x"). ".." leaves nothing, so the
  // fallback "udf" is used.
  EXPECT_EQ(safe_path_component("agt 1/../x", "unknown"), "agt1x");
  EXPECT_EQ(safe_path_component("..", "udf"), "udf");
  EXPECT_EQ(safe_path_component("Mäpper-2_b", "udf"), "Mäpper-2_b");
  // Types are matched without regard to case ("KOTLIN"). "ruby" has its own extension, while
  // "scala" and the empty type fall back to .java.
  const char* extensions[][2] = {{"Java", ".java"}, {"KOTLIN", ".kt"}, {"python", ".py"}, {"JavaScript", ".js"},
                                 {"ruby", ".rb"},   {"scala", ".java"}, {"", ".java"}};
  for (const auto& c : extensions) EXPECT_EQ(mapping_function_extension(c[0]), c[1]) << c[0];
}

TEST(EntitiesPackage, YamlWhenNoFunctionIsUsed) {
  ExportHub hub([](Json& seed) {
    // "{}" names no function, so the package is one YAML file rather than a ZIP.
    ExportHub::pipeline(seed, kCrm)["entities"] = Json::array({entity_using("customers", "{}")});
  });
  // The third argument asks for secrets; false masks them as seven asterisks.
  const ExportDownload d = export_pipeline_entities_package(hub.sources(), kCrm, false);
  EXPECT_EQ(d.media_type, "application/x-yaml");
  // The YAML file name has only the pipeline id, while the ZIP names below also carry the pipeline
  // name.
  EXPECT_TRUE(matches(d.file_name, "backup_" + kCrm + "_" + kTs + "\\.yaml")) << d.file_name;
  const Json doc = yaml(d.bytes);
  EXPECT_EQ(doc["exportMetadata"]["pipelineId"], kCrm);
  EXPECT_EQ(doc["globalNotifications"]["password"], "*******");
}

TEST(EntitiesPackage, ZipWithFunctionSources) {
  ExportHub hub(crm_with_functions);
  const ExportDownload d = export_pipeline_entities_package(hub.sources(), kCrm, true);
  EXPECT_EQ(d.media_type, "application/zip");
  EXPECT_TRUE(matches(d.file_name, "backup_CRM to Warehouse_" + kCrm + "_" + kTs + "\\.zip")) << d.file_name;
  const auto entries = read_zip(d.bytes);
  const auto names = zip_names(entries);
  // The document comes first, then one source per referenced function with code, in discovery
  // order. ASSERT stops the test before names[0] is read when the count is wrong.
  ASSERT_EQ(names.size(), 4u) << qv::join(names, ", ");
  EXPECT_TRUE(matches(names[0], "backup_CRM to Warehouse_" + kCrm + "_" + kTs + "\\.yaml")) << names[0];
  EXPECT_EQ(std::vector<std::string>(names.begin() + 1, names.end()),
            (std::vector<std::string>{"udf-agt-wh-snow-tgt/CleanNames.java", "udf-agt-wh-snow-tgt/PyMapper.py",
                                      "udf-agt-wh-snow-tgt/JsMapper.js"}));
  // Every entry, the document included, must be deflated (zipfile type 8).
  for (const auto& e : entries) EXPECT_EQ(e.compress_type, 8) << e.name << " is deflated";
  EXPECT_EQ(find_entry(entries, "udf-agt-wh-snow-tgt/PyMapper.py")->text, "def map(row):\n    return row\n");
  const Json doc = yaml(entries[0].text);
  EXPECT_EQ(doc["globalNotifications"]["password"], "Smtp-Alerts-2024") << "secrets were asked for";
  // The custom properties carry the entity's own udf list when it has one;
  // mappingFunctionInfo stands in only without it.
  EXPECT_EQ(doc["public"]["tables"]["custom"]["customers"]["customProperties"]["target"]["udf"],
            yaml("[{name: NotThis}]"));
  // order_items keeps its udf list even though its mappingFunctionInfo gives a type.
  EXPECT_EQ(doc["public"]["tables"]["custom"]["order_items"]["customProperties"]["target"]["udf"],
            yaml("[{name: Ignored}]"));
}

TEST(FullPipelineBackup, LayoutAndMaskedSecrets) {
  ExportHub hub(crm_with_functions);
  const ExportDownload d = export_pipeline_full_backup(hub.sources(), kCrm, false);
  EXPECT_TRUE(matches(d.file_name, "backup_CRM to Warehouse_" + kCrm + "_" + kTs + "\\.zip")) << d.file_name;
  const auto entries = read_zip(d.bytes);
  const auto names = zip_names(entries);
  // Every entry of the full backup sits under a folder named after the pipeline id.
  const std::string prefix = "pipeline_" + kCrm + "/";
  // Six entries: the document, the agents and global configurations, and the three function
  // sources.
  ASSERT_EQ(names.size(), 6u) << qv::join(names, ", ");
  EXPECT_TRUE(matches(names[0], prefix + "backup_CRM to Warehouse_" + kCrm + "_" + kTs + "\\.yaml"));
  EXPECT_EQ(std::vector<std::string>(names.begin() + 1, names.end()),
            (std::vector<std::string>{prefix + "agents-config.yaml", prefix + "global-config.yaml",
                                      prefix + "udf-agt-wh-snow-tgt/CleanNames.java",
                                      prefix + "udf-agt-wh-snow-tgt/PyMapper.py",
                                      prefix + "udf-agt-wh-snow-tgt/JsMapper.js"}));
  // In the full backup the notifications live only in global-config.yaml, not in the pipeline
  // document.
  EXPECT_FALSE(yaml(entries[0].text).contains("globalNotifications"));
  const std::string agents = entries[1].text;
  // The masked password keeps a trailing YAML comment and is indented four spaces, as a member of
  // hostCredentials.
  EXPECT_NE(agents.find("    password: '*******'  # original password omitted\n"), std::string::npos) << agents;
  // Neither the seed's source password nor its passphrase may appear anywhere in the text.
  EXPECT_EQ(agents.find("Crm#Repl2024"), std::string::npos);
  EXPECT_EQ(agents.find("pk-passphrase-1"), std::string::npos) << "every credential of the host settings is masked";
  // Parsed, the trailing comment is gone and the masked value reads as the plain string of
  // asterisks.
  const Json config = yaml(agents);
  EXPECT_EQ(config["agents"][0], yaml(R"({agentType: SOURCE, agentTag: postgresql,
      hostCredentials: {connectionName: CRM production, host: crm-db.internal, port: 5432, username: replicator,
                        password: '*******'},
      customHostCredentials: {}, specificConfiguration: {slotName: quorvia_crm, publication: quorvia_pub},
      agentId: agt-crm-pg-src})"));
  // The pipeline list refers to agents only by type, tag and id; the full settings are in the
  // agents list.
  EXPECT_EQ(config["pipelines"], yaml(R"([{pipelineId: 7f3c1a20-crm-0001, pipelineName: CRM to Warehouse,
      agents: [{agentType: SOURCE, agentTag: postgresql, agentId: agt-crm-pg-src},
               {agentType: TARGET, agentTag: snowflake, agentId: agt-wh-snow-tgt}]}])"));
  EXPECT_EQ(yaml(entries[2].text)["globalNotifications"]["password"], "*******");

  // With secrets asked for, the real password appears and the omission comment is absent.
  const auto revealed = read_zip(export_pipeline_full_backup(hub.sources(), kCrm, true).bytes);
  const std::string plain = revealed[1].text;
  EXPECT_NE(plain.find("password: Crm#Repl2024\n"), std::string::npos) << plain;
  EXPECT_EQ(plain.find("original password omitted"), std::string::npos);
  EXPECT_EQ(yaml(revealed[2].text)["globalNotifications"]["password"], "Smtp-Alerts-2024");
}

// HR is in maintenance in the installed seed. The error names the pipeline by name and id.
TEST(PipelinePackages, MaintenanceIsRefused) {
  ExportHub hub;
  try {
    export_pipeline_full_backup(hub.sources(), kHr, false);
    ADD_FAILURE() << "exported";
  } catch (const PipelineInMaintenanceError& e) {
    EXPECT_STREQ(e.what(), "Pipeline HR Sync (7f3c1a20-hr-0004) is currently in maintenance mode and cannot be backed "
                           "up. Exit maintenance mode on Vantor and try again.");
  }
  EXPECT_THROW(export_pipeline_entities_package(hub.sources(), kHr, false), PipelineInMaintenanceError);
  // Out of maintenance it is exported; back in, refused again.
  qv::fetch_vantor(hub.session(), "/pipelines/" + kHr + "/commands/maintenance/exit", "POST");
  EXPECT_NO_THROW(export_pipeline_full_backup(hub.sources(), kHr, false));
  // Entering maintenance for a pipeline that was free makes the entities package refuse it as
  // well.
  qv::fetch_vantor(hub.session(), "/pipelines/" + kShop + "/commands/maintenance/enter", "POST");
  EXPECT_THROW(export_pipeline_entities_package(hub.sources(), kShop, false), PipelineInMaintenanceError);
}

// Three pipelines, one in maintenance, one without a name, two sharing an
// agent; an agent with an empty password.
void three_pipelines(Json& seed) {
  crm_with_functions(seed);
  // Copies, not references: seed["pipelines"] is replaced below, which drops every other seed
  // pipeline.
  Json crm = ExportHub::pipeline(seed, kCrm);
  Json hr = ExportHub::pipeline(seed, kHr);
  Json shared = ExportHub::pipeline(seed, kShop);
  shared.erase("name");
  // CRM and shop now share a source agent, so agents-config lists it once.
  shared["agents"][0] = crm["agents"][0];                       // the same source agent
  // An empty password is expected to stay empty, not become the mask.
  shared["agents"][1]["hostCredentials"]["password"] = "";      // stays empty
  shared["entities"] = Json::array();
  seed["pipelines"] = Json::array({crm, hr, shared});
}

TEST(AllPipelines, PackageLayout) {
  ExportHub hub(three_pipelines);
  // Default options: secrets masked.
  const auto entries = read_zip(export_all_pipelines_yaml(hub.sources(), {}));
  const auto names = zip_names(entries);
  // Two documents (HR is skipped), the two configurations, CRM's three sources and the list of
  // skipped pipelines.
  ASSERT_EQ(names.size(), 8u) << qv::join(names, ", ");
  EXPECT_TRUE(matches(names[0], "backup_CRM to Warehouse_" + kCrm + "_" + kTs + "\\.yaml")) << names[0];
  // The nameless pipeline's id fills both the name and the id slot of its file name.
  EXPECT_TRUE(matches(names[1], "backup_" + kShop + "_" + kShop + "_" + kTs + "\\.yaml")) << names[1];
  EXPECT_EQ(std::vector<std::string>(names.begin() + 2, names.end()),
            (std::vector<std::string>{"agents-config.yaml", "global-config.yaml", "udf-agt-wh-snow-tgt/CleanNames.java",
                                      "udf-agt-wh-snow-tgt/PyMapper.py", "udf-agt-wh-snow-tgt/JsMapper.js",
                                      "skipped-maintenance-pipelines.txt"}));
  EXPECT_EQ(yaml(entries[1].text)["exportMetadata"], yaml("{pipelineId: 7f3c1a20-shop-0003, pipelineName: 7f3c1a20-shop-0003}"));
  const Json agents = yaml(find_entry(entries, "agents-config.yaml")->text);
  // Three agents: CRM's source and target and the shop's target. HR's agents are absent because HR
  // is skipped.
  ASSERT_EQ(agents["agents"].size(), 3u) << "the shared agent once";
  EXPECT_EQ(agents["agents"][2]["hostCredentials"]["password"], "");
  // Only exported pipelines are listed, so HR is not.
  ASSERT_EQ(agents["pipelines"].size(), 2u);
  EXPECT_EQ(agents["pipelines"][0]["agents"][0]["agentId"], "agt-crm-pg-src");
  EXPECT_EQ(agents["pipelines"][1]["agents"][0]["agentId"], "agt-crm-pg-src");
  EXPECT_EQ(agents["pipelines"][1]["pipelineName"], kShop);
  EXPECT_EQ(find_entry(entries, "skipped-maintenance-pipelines.txt")->text,
            "# The following pipelines were in maintenance mode at backup # time and have been excluded from this "
            "archive.\n# Exit maintenance mode on Vantor and run the backup again to # include them.\n\n"
            "- HR Sync (7f3c1a20-hr-0004)\n");
  for (const auto& e : entries) EXPECT_EQ(e.compress_type, 8) << e.name;
}

// fail makes the sandbox answer 500 to requests whose path matches the pattern; here only CRM's
// entity list fails.
TEST(AllPipelines, OnePipelineFailingCostsOnlyItsDocument) {
  ExportHub hub(three_pipelines);
  hub.hub().fail({{"path", "^/pipelines/7f3c1a20-crm-0001/entities$"}, {"status", 500}});
  AllPipelinesOptions options;
  options.include_secrets = true;
  const auto entries = read_zip(export_all_pipelines_yaml(hub.sources(), options));
  const auto names = zip_names(entries);
  // CRM's document and its function sources are gone. The shop document, both configurations and
  // the skipped list remain.
  ASSERT_EQ(names.size(), 4u) << qv::join(names, ", ");
  EXPECT_TRUE(matches(names[0], "backup_" + kShop + "_.*")) << names[0];
  const Json agents = yaml(find_entry(entries, "agents-config.yaml")->text);
  // The failed pipeline still has its record in agents-config.
  EXPECT_EQ(agents["pipelines"].size(), 2u) << "the failed pipeline keeps its record";
  // include_secrets is set, so the source password is unmasked.
  EXPECT_EQ(agents["agents"][0]["hostCredentials"]["password"], "Crm#Repl2024");
  // A failed pipeline list fails the package.
  hub.hub().fail({{"path", "^/pipelines$"}, {"status", 500}});
  // Without the pipeline list no package is built, and the request error reaches the caller.
  EXPECT_THROW(export_all_pipelines_yaml(hub.sources(), {}), qv::VantorRequestError);
}

}  // namespace
