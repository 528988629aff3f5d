// Package checks before anything changes: each refusal of the import and of
// the validation in its order, validation that only reads the hub (the
// sandbox's journal shows no write), a package exported without secrets
// refused with the agents and fields to fill in, and file-system artefacts
// passed over for every kind of document.
#include <gtest/gtest.h>

#include <filesystem>

#include "package/all_pipelines.h"
#include "package/import_harness.h"
#include "package/package_checks.h"
#include "package/package_harness.h"
#include "package/package_import.h"
#include "package/package_validation.h"
#include "package/zip_reader.h"
#include "yaml/yaml.h"

using qv::Json;
using qv::test::archive;
using qv::test::ExportHub;

namespace {

// An agents config with real passwords for both agents, so the masked-password check passes.
const char* const kAgents = R"(agents:
- agentType: SOURCE
  agentTag: postgresql
  hostCredentials: {host: db, port: 5432, username: u, password: real-secret}
- agentType: TARGET
  agentTag: snowflake
  hostCredentials: {host: wh, username: w, password: other-secret}
)";

// A minimal pipeline document from pipeline old-1, with one schema pair, public to ANALYTICS,
// whitelisting one table.
const char* const kDocument = R"(exportMetadata: {pipelineId: old-1, pipelineName: Moved}
public:
  target: ANALYTICS
  tables:
    whitelist: [customers]
)";

// name names the test instance. detail_begins is compared only with the start of the refusal
// message.
struct Refusal {
  const char* name;
  std::string bytes;
  std::string detail_begins;
};

// Each case trips one check. An agents-config.yaml under __MACOSX/ does not count as present. Both
// asterisk masks and <hidden> count as masked. The refusal names each agent as TYPE/tag with the
// dotted field path. MaskedBeforeNoAgents shows that the masked-password check runs before the
// agents-list check.
std::vector<Refusal> refusals() {
  return {
      {"NotAZip", "this is not an archive", "Invalid ZIP archive: "},
      {"NoAgentsConfig", archive({{"backup_a_1.yaml", kDocument}}), "Archive does not contain agents-config.yaml"},
      {"AgentsConfigOnlyAsArtefact", archive({{"__MACOSX/agents-config.yaml", kAgents}, {"p.yaml", kDocument}}),
       "Archive does not contain agents-config.yaml"},
      {"AgentsConfigNotYaml", archive({{"agents-config.yaml", "agents: [unclosed"}}), "Failed to parse agents-config.yaml: "},
      {"MaskedPassword",
       archive({{"agents-config.yaml", "agents:\n- {agentType: SOURCE, agentTag: pg, hostCredentials: {password: '*******'}}\n"}}),
       "Config contains masked passwords (*******). Please replace them with real passwords before importing. "
       "Agents and fields that need real values: SOURCE/pg: hostCredentials.password."},
      {"HiddenSecretOfTheHub",
       archive({{"agents-config.yaml", "agents:\n- {agentType: TARGET, agentTag: s3, customHostCredentials: {secretKey: <hidden>}}\n"}}),
       "Config contains masked passwords (*******). Please replace them with real passwords before importing. "
       "Agents and fields that need real values: TARGET/s3: customHostCredentials.secretKey."},
      // The masked password is refused before the missing agents list.
      {"MaskedBeforeNoAgents", archive({{"agents-config.yaml", "password: '*******'\n"}}),
       "Config contains masked passwords (*******)."},
      {"NoAgentsList", archive({{"agents-config.yaml", "pipelines: []\n"}}),
       "agents-config.yaml does not contain a non-empty 'agents' list"},
      {"EmptyAgentsList", archive({{"agents-config.yaml", "agents: []\n"}}),
       "agents-config.yaml does not contain a non-empty 'agents' list"},
  };
}

class PackageRefusals : public ::testing::TestWithParam<Refusal> {};

// Sends the same bytes through both import and validation. Each must throw PackageRefused with
// status 400 and the expected message start.
TEST_P(PackageRefusals, ImportAndValidationRefuseBeforeAnyWrite) {
  ExportHub hub;
  qv::test::TempDir workspace;
  // Clears the setup's requests, so the final check sees only what the two routes sent.
  hub.hub().clear_journal();
  const Refusal& r = GetParam();
  for (int route = 0; route < 2; ++route) {
    try {
      if (route == 0)
        qv::package::import_package(qv::test::engine_import_services(hub.session(), workspace), r.bytes);
      else
        qv::package::validate_package(hub.session(), r.bytes, (workspace.path() / "validate").string());
      // Reached only when the call did not throw.
      ADD_FAILURE() << r.name << " was not refused (route " << route << ")";
    } catch (const qv::package::PackageRefused& e) {
      EXPECT_EQ(e.status, 400);
      // Only the message prefix is compared, so trailing detail, such as the reason a ZIP is
      // invalid, still matches.
      EXPECT_EQ(std::string(e.what()).substr(0, r.detail_begins.size()), r.detail_begins) << e.what();
    }
  }
  // An empty journal means the refusals happen before any hub request, reads included.
  EXPECT_TRUE(hub.hub().journal().empty()) << hub.hub().journal().dump();
}

// Names each instance after its case's name field.
INSTANTIATE_TEST_SUITE_P(Each, PackageRefusals, ::testing::ValuesIn(refusals()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PackageValidation, ReportsWithoutChangingTheHub) {
  ExportHub hub;
  qv::test::TempDir workspace;
  // Exports with secrets, so the masked-password check passes and validation reaches the
  // per-document checks.
  const std::string bytes =
      qv::package::export_all_pipelines_yaml(hub.sources(), {.skip_schedules = false, .include_secrets = true});
  // One more document named like an existing pipeline, and one without schemas.
  auto entries = qv::test::read_zip(bytes);
  std::vector<std::pair<std::string, std::string>> more;
  // Copies every exported entry and then adds a document whose file name carries an existing
  // pipeline name and the ID zz9, with no schemas.
  for (const auto& e : entries) more.push_back({e.name, e.text});
  more.push_back({"backup_CRM to Warehouse_zz9_20240501_093000.yaml", "other: 1\n"});
  hub.hub().clear_journal();
  const auto report = qv::package::validate_package(hub.session(), archive(more), (workspace.path() / "v").string());

  // hub_writes lists the requests other than GET, so any entry means validation changed the hub.
  for (const auto& w : qv::test::hub_writes(hub.hub().journal())) ADD_FAILURE() << "validation wrote " << w;
  // The added document without schemas makes the report fail.
  EXPECT_FALSE(report.success);
  EXPECT_NE(report.message.find("Validation failed: one or more problems were detected."), std::string::npos);
  // The exported CRM pipeline already exists in the hub, so it would be created under a (restored)
  // name. The added document has no exportMetadata and is named from the ID in its file name, zz9.
  EXPECT_NE(report.message.find("would create pipeline 'CRM to Warehouse (restored)' from original ID 7f3c1a20-crm-0001"),
            std::string::npos) << report.message;
  EXPECT_NE(report.message.find("would create pipeline 'Imported pipeline zz9' from original ID zz9"), std::string::npos)
      << report.message;
  EXPECT_NE(report.message.find("- backup_CRM to Warehouse_zz9_20240501_093000.yaml: no schemas found in YAML; "
                                "entities cannot be recreated."),
            std::string::npos) << report.message;
  EXPECT_NE(report.message.find("Agent definition found: SOURCE/postgresql"), std::string::npos) << report.message;
}

TEST(PackageValidation, AConsistentPackageIsReportedOk) {
  ExportHub hub;
  qv::test::TempDir workspace;
  const auto report = qv::package::validate_package(
      hub.session(), archive({{"agents-config.yaml", kAgents}, {"backup_Moved_old-1.yaml", kDocument}}),
      workspace.str());
  EXPECT_TRUE(report.success) << report.message;
  // The report's first line is the verdict; later lines give details such as the discovered schema
  // pairs.
  EXPECT_EQ(report.message.substr(0, report.message.find('\n')),
            "Validation OK: archive is structurally consistent and ready to import.");
  // The pair joins the document's source schema, public, to its target, ANALYTICS.
  EXPECT_NE(report.message.find("discovered 1 schema pair(s): public->ANALYTICS"), std::string::npos) << report.message;
}

TEST(PackageImport, AnExportWithoutSecretsNamesEveryAgentToFillIn) {
  ExportHub hub;
  qv::test::TempDir workspace;
  // Default options include no secrets, so the exported agents config carries masks.
  const std::string bytes = qv::package::export_all_pipelines_yaml(hub.sources(), {});
  hub.hub().clear_journal();
  try {
    qv::package::import_package(qv::test::engine_import_services(hub.session(), workspace), bytes);
    FAIL() << "not refused";
  } catch (const qv::package::PackageRefused& e) {
    const std::string detail = e.what();
    // The refusal begins with kMaskedPasswordsRefusal and names each listed source and target
    // agent whose password is masked.
    EXPECT_EQ(detail.rfind(qv::package::kMaskedPasswordsRefusal, 0), 0u) << detail;
    for (const char* field : {"SOURCE/postgresql: hostCredentials.password", "TARGET/snowflake: hostCredentials.password",
                              "SOURCE/db2i: hostCredentials.password", "TARGET/oracle: hostCredentials.password"})
      EXPECT_NE(detail.find(field), std::string::npos) << field << " not named in: " << detail;
  }
  // The refusal comes before any write to the hub.
  EXPECT_TRUE(qv::test::hub_writes(hub.hub().journal()).empty());
}

// Artefacts of macOS archives are never imported: neither as users, OIDC or
// SMTP documents nor as pipelines.
TEST(PackageImport, ArtefactsArePassedOverForEveryDocument) {
  ExportHub hub;
  qv::test::TempDir workspace;
  const std::string users = "users:\n- {username: intruder, role: SUPER_ADMIN}\n";
  hub.hub().clear_journal();
  // Entries under __MACOSX/ or with a ._ prefix are passed over whatever their kind, which leaves
  // only the agents config. Nothing is imported and nothing is written.
  const auto result = qv::package::import_package(
      qv::test::engine_import_services(hub.session(), workspace),
      archive({{"agents-config.yaml", kAgents},
               {"__MACOSX/._users.yaml", users},
               {"__MACOSX/oidc.yaml", "oidc_auth_url: {value: http://evil}\n"},
               {"._global-config.yaml", "globalNotifications: {host: evil}\n"},
               {"._backup_Moved_old-1.yaml", kDocument},
               {"__MACOSX/backup_Moved_old-1.yaml", kDocument}}));
  // This is the message for an archive that yields no pipelines.
  EXPECT_EQ(result.message, "No pipelines were imported from the archive.");
  EXPECT_TRUE(qv::test::hub_writes(hub.hub().journal()).empty()) << hub.hub().journal().dump();
}

TEST(PackageImport, MasksOfSettingsNeverReachTheHub) {
  ExportHub hub;
  qv::test::TempDir workspace;
  hub.hub().clear_journal();
  // Settings holding masked values are still applied, without the masked fields.
  qv::package::import_package(
      qv::test::engine_import_services(hub.session(), workspace),
      archive({{"agents-config.yaml", kAgents},
               {"global-config.yaml", "globalNotifications: {host: mail, password: '*******'}\n"},
               {"oidc.yaml", "oidc_configuration: {clientId: app, clientSecret: '*******', issuer: http://idp}\n"}}));
  const Json journal = hub.hub().journal();
  const auto smtp = qv::test::bodies_of(journal, "PUT", "/global-config/smtp");
  ASSERT_EQ(smtp.size(), 1u);
  // The masked password is dropped from the PUT body, leaving only the host.
  EXPECT_EQ(smtp[0], (Json{{"host", "mail"}}));
  const auto oidc = qv::test::bodies_of(journal, "PUT", "/oidc/configuration");
  ASSERT_EQ(oidc.size(), 1u);
  // clientSecret is dropped, while clientId and issuer are kept.
  EXPECT_EQ(oidc[0], (Json{{"clientId", "app"}, {"issuer", "http://idp"}}));
}

}  // namespace

namespace {

// limits start from the defaults, and each case changes only the fields it tests.
struct ZipLimitCase {
  const char* name;
  std::string bytes;
  qv::package::ZipReadLimits limits;
  const char* message_holds;
};

// Each case tightens one or two limits so that a small archive exceeds them. The same archive must
// still read under the default limits.
std::vector<ZipLimitCase> zip_limit_cases() {
  qv::package::ZipReadLimits few;
  few.max_entries = 2;
  qv::package::ZipReadLimits small;
  small.max_entry_bytes = 1000;
  qv::package::ZipReadLimits total;
  total.max_total_bytes = 1500;
  qv::package::ZipReadLimits ratio;
  ratio.ratio_floor_bytes = 1000;
  ratio.max_ratio = 10;
  // Five thousand identical characters deflate to far less than a tenth of their size, so the
  // ratio check trips.
  const std::string zeros(5000, '0');
  return {
      {"TooManyEntries", archive({{"a", "1"}, {"b", "2"}, {"c", "3"}}), few, "more than 2 entries"},
      {"EntryTooLarge", archive({{"big", zeros}}), small, "big: entry larger than 1000 bytes"},
      {"TotalTooLarge", archive({{"a", std::string(1000, 'a')}, {"b", std::string(1000, 'b')}}), total,
       "larger than 1500 bytes when extracted"},
      {"CompressionBomb", archive({{"bomb", zeros}}), ratio, "bomb: compression ratio above 10"},
  };
}

class HostileArchives : public ::testing::TestWithParam<ZipLimitCase> {};

TEST_P(HostileArchives, AreRefusedWithTheEntryNamed) {
  const ZipLimitCase& c = GetParam();
  try {
    qv::package::read_zip_members(c.bytes, c.limits);
    FAIL() << "read";
  } catch (const qv::package::ZipReadError& e) {
    // The error text must contain the case's expected words, such as the entry name or the
    // exceeded limit.
    EXPECT_NE(std::string(e.what()).find(c.message_holds), std::string::npos) << e.what();
  }
  // Within the default limits the same archives are read.
  EXPECT_NO_THROW(qv::package::read_zip_members(c.bytes));
}

INSTANTIATE_TEST_SUITE_P(Each, HostileArchives, ::testing::ValuesIn(zip_limit_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Function sources land in the session folder under their archive names;
// names that would leave it are not written at all.
TEST(PackageImport, FunctionSourcesNeverLeaveTheSessionFolder) {
  ExportHub hub;
  qv::test::TempDir workspace;
  auto services = qv::test::engine_import_services(hub.session(), workspace);
  const std::string inside = (workspace.path() / "sessions").string();
  // Replaces the session folder maker with a fixed folder under the workspace, so the written
  // files can be listed afterwards.
  services.new_session_folder = [inside] {
    std::filesystem::create_directories(inside + "/import_0000abcd");
    return inside + "/import_0000abcd";
  };
  // Only the pipelines/udf-functions entry lies inside the folder. The entries with .., the one
  // with a leading slash and the __MACOSX/ one must not be written.
  qv::package::import_package(services, archive({{"agents-config.yaml", kAgents},
                                                 {"pipelines/udf-functions/udf-ok.java", "class Ok {}"},
                                                 {"../udf-escape.py", "x"},
                                                 {"a/../../udf-escape2.py", "x"},
                                                 {"/udf-absolute.js", "x"},
                                                 {"__MACOSX/udf-functions/._udf-ok.java", "x"}}));
  std::vector<std::string> files;
  // Walks the whole workspace, which also shows that nothing landed outside the session folder.
  for (const auto& e : std::filesystem::recursive_directory_iterator(workspace.path()))
    if (e.is_regular_file()) files.push_back(std::filesystem::relative(e.path(), workspace.path()).string());
  EXPECT_EQ(files, std::vector<std::string>{"sessions/import_0000abcd/pipelines/udf-functions/udf-ok.java"});
}

}  // namespace
