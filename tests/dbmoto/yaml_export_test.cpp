/*
 * Tests the YAML export of parsed replication metadata: which files are written, their contents
 * against stored expected files, the counters, and the printed lines. run_export starts capturing
 * output before parsing, so messages from both parse_xml and export_as_yaml are caught. It then
 * exports with settings that send output into a scratch folder and use a fixture template by
 * default. The helpers for forced schema mappings, template schema matching and commenting out
 * chain ids are tested on their own. Edge cases follow: an unparsable template, two sources
 * writing the same file, and journal names that would leave the output folder.
 */
#include "dbmoto/yaml_export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "dbmoto/converter_test_support.h"
#include "dbmoto/metadata_reader.h"
#include "dbmoto/yaml_comments.h"
#include "log/log.h"
#include "yaml/yaml.h"

namespace qv::dbmoto {
namespace {

namespace fs = std::filesystem;
using testing::expect_same_file;
using testing::fixture;
using testing::ScratchDir;
using testing::slurp;
using testing::spit;

// Result of one export run: the counters filled by parsing and exporting, the number of files that
// export_as_yaml reports, and the lines printed in the meantime.
struct Export {
  ConversionStats stats;
  std::size_t files = 0;
  std::vector<std::string> printed;
};

// xml is the path of the export file. The capture must exist before parse_xml runs so that its
// messages are included, and the lines are taken before the capture goes out of scope at return.
Export run_export(const std::string& xml, const ExportSettings& settings) {
  Export e;
  OutputCapture capture;
  Metadata m = parse_xml(xml, e.stats);
  e.files = export_as_yaml(m, settings, e.stats);
  e.printed = capture.printed_lines();
  return e;
}

// Output goes to out under the scratch folder, so files_in on that folder sees only what the
// export wrote.
ExportSettings settings_for(const ScratchDir& dir, const std::string& template_file = fixture("template.yaml")) {
  ExportSettings s;
  s.output_dir = dir / "out";
  s.template_file = template_file;
  return s;
}

// Walks the folder recursively, keeps regular files as paths relative to it, and sorts them so
// that comparisons do not depend on directory order; checkpoint files in subfolders appear as
// LIB/NAME.cp.
std::vector<std::string> files_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) names.push_back(fs::relative(entry.path(), folder).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Matches a whole printed line exactly; a line with extra text around the wanted text does not
// count.
bool printed(const Export& e, const std::string& line) {
  return std::find(e.printed.begin(), e.printed.end(), line) != e.printed.end();
}

TEST(YamlExport, WritesTheExpectedFiles) {
  ScratchDir dir;
  Export e = run_export(fixture("replication_export.xml"), settings_for(dir));
  const std::string out = dir / "out";
  // Six YAML files and two checkpoint files are expected.
  EXPECT_EQ(files_in(out), (std::vector<std::string>{
                               "AS400_PROD__SALES__SQLSRV_DW.yaml", "AS400_PROD__SALES__SQLSRV_EU.yaml",
                               "AS400_PROD__SALES__default.yaml", "HRLIB/HRJRN.cp", "JRNLIB/QSQJRN.cp",
                               "PRODDB_hr.yaml", "SQLSRV_DW__dbo.yaml", "SQLSRV_EU__sales_eu.yaml"}));
  // One source table replicated to two target connections: one file per
  // target, named after the target connections; the disabled replication in
  // a commented block; renamed, expression and record-number columns.
  expect_same_file(out + "/AS400_PROD__SALES__SQLSRV_DW.yaml", "AS400_PROD__SALES__SQLSRV_DW.yaml");
  expect_same_file(out + "/AS400_PROD__SALES__SQLSRV_EU.yaml", "AS400_PROD__SALES__SQLSRV_EU.yaml");
  // No replication: all columns form the key.
  expect_same_file(out + "/AS400_PROD__SALES__default.yaml", "AS400_PROD__SALES__default.yaml");
  // Catalog naming, template matched by containment (HR in HR_EMEA), keys
  // derived from the target.
  expect_same_file(out + "/PRODDB_hr.yaml", "PRODDB_hr.yaml");
  // Target connections are exported too, as if they were sources.
  expect_same_file(out + "/SQLSRV_DW__dbo.yaml", "SQLSRV_DW__dbo.yaml");
  // One checkpoint is written per journal, as compact JSON, in a folder named after the journal
  // library.
  EXPECT_EQ(slurp(out + "/JRNLIB/QSQJRN.cp"),
            "{\"journalLibrary\":\"JRNLIB\",\"journalName\":\"QSQJRN\",\"receiverLibrary\":\"JRNLIB\","
            "\"receiverName\":\"QSQJRN0041\",\"sequenceNumber\":\"00000000000000000099\",\"timestamp\":1600000000}");
  // The returned count covers only the YAML documents, not the two checkpoint files; the twelve
  // tables are counted across those six documents.
  EXPECT_EQ(e.files, 6u);
  EXPECT_EQ(e.stats.yaml_files_exported, 6u);
  EXPECT_EQ(e.stats.tables_exported, 12u);
  EXPECT_TRUE(printed(e, "Exported: AS400_PROD__SALES__SQLSRV_DW.yaml (3 tables active, 1 tables disabled)"));
  EXPECT_TRUE(printed(e, "  Written checkpoint file: " + out + "/JRNLIB/QSQJRN.cp"));
  EXPECT_TRUE(printed(e, "      Updated existing column 'CUST_ID' to sourceName=_RRN (overrides direct field mapping)"));
  EXPECT_TRUE(printed(e, "      Added _RRN source column mapped to target field 'AUDIT_RRN'"));
  EXPECT_TRUE(printed(e, "      No source PKs for table EMPLOYEE, derived from target: ['EMPNO']"));
  // Comparing with false asserts that this skip message was not printed.
  EXPECT_TRUE(printed(e, "Skipped: AS400_PROD.SALES (no tables with fields)") == false);

  // Every document reads back as YAML, with the chain id left out.
  Json dw = yaml_load(slurp(out + "/AS400_PROD__SALES__SQLSRV_DW.yaml"));
  // chainId lines are written as comments, so they are not data and the parsed table has no
  // chainId key.
  EXPECT_FALSE(dw["SALES"]["tables"]["custom"]["CUSTOMERS"].contains("chainId"));
  EXPECT_EQ(dw["SALES"]["tables"]["custom"]["ORDERS"]["groupId"], "CORE");
  EXPECT_FALSE(dw["SALES"]["tables"]["custom"].contains("LEGACY"));
}

TEST(YamlExport, DecodedWindows1252NamesAreWrittenAsUtf8) {
  ScratchDir dir;
  ExportSettings s = settings_for(dir);
  // With targets left out, only the source connection of this export yields a file.
  s.include_targets = false;
  Export e = run_export(fixture("windows1252_export.xml"), s);
  EXPECT_EQ(files_in(dir / "out"), std::vector<std::string>{"CAISSE__VENTES.yaml"});
  expect_same_file(dir / "out/CAISSE__VENTES.yaml", "CAISSE__VENTES.yaml");
}

TEST(YamlExport, SourcesOnlyWithoutTargetsUnlessMappingsAreForced) {
  ScratchDir dir;
  ExportSettings s = settings_for(dir);
  s.include_targets = false;
  Export e = run_export(fixture("replication_export.xml"), s);
  // Leaving targets out drops the two files named after target connections, which takes the count
  // from six to four.
  EXPECT_EQ(e.files, 4u);
  EXPECT_FALSE(fs::exists(dir / "out/SQLSRV_DW__dbo.yaml"));

  ScratchDir forced_dir;
  ExportSettings f = settings_for(forced_dir);
  f.include_targets = false;
  // The entry without a colon is skipped and the spaces around the colon are trimmed, which leaves
  // two mappings.
  f.forced_schemas = "SALES:DW_SALES,broken,HR : HR2";
  Export forced = run_export(fixture("replication_export.xml"), f);
  EXPECT_TRUE(printed(forced, "Manual override: SALES -> DW_SALES"));
  EXPECT_TRUE(printed(forced, "Manual override: HR -> HR2"));
  // Forced mappings bring the target connections back, and win over the
  // template and DBMoto's own targets.
  EXPECT_TRUE(fs::exists(forced_dir / "out/SQLSRV_DW__dbo.yaml"));
  // The forced target also names the file, hence HR2 in the file name.
  Json hr = yaml_load(slurp(forced_dir / "out/PRODDB_HR2.yaml"));
  EXPECT_EQ(hr["HR"]["target"], "HR2");
  Json dw = yaml_load(slurp(forced_dir / "out/AS400_PROD__SALES__SQLSRV_DW.yaml"));
  EXPECT_EQ(dw["SALES"]["target"], "DW_SALES");
}

TEST(YamlExport, ForcedMappingsAreReadLeniently) {
  // Entries are split at the first colon only, so E:F:G maps E to F:G; three of the four entries
  // survive.
  OrderedMap<std::string> forced = parse_forced_schemas("A:B,broken,C : D,E:F:G");
  ASSERT_EQ(forced.size(), 3u);
  EXPECT_EQ(*forced.find("A"), "B");
  EXPECT_EQ(*forced.find("C"), "D");
  EXPECT_EQ(*forced.find("E"), "F:G");
  // An empty string yields an empty map.
  EXPECT_TRUE(parse_forced_schemas("").empty());
}

TEST(YamlExport, MatchesTemplateSchemasExactlyThenByContainment) {
  Json doc = yaml_load("schemas:\n  SALES_EU: {target: a}\n  LIB: {target: b}\n");
  OrderedMap<Json> schemas = template_schemas_of(doc);
  // No exact name exists here, so containment decides: SALES lies inside SALES_EU, and LIB lies
  // inside mylib once case is ignored.
  EXPECT_EQ((*find_matching_template_schema("SALES", schemas))["target"], "a");
  EXPECT_EQ((*find_matching_template_schema("mylib", schemas))["target"], "b");
  // HR is neither equal to any key nor contained in one, so the result is a null pointer.
  EXPECT_EQ(find_matching_template_schema("HR", schemas), nullptr);

  Json with_exact = yaml_load("schemas:\n  SALES_EU: {target: a}\n  sales: {target: exact}\n");
  // An exact match that ignores case wins over an earlier containment match.
  EXPECT_EQ((*find_matching_template_schema("SALES", template_schemas_of(with_exact)))["target"], "exact");
  EXPECT_TRUE(template_schemas_of(yaml_load("SALES: {target: x}\n")).empty());  // flat layout: no schemas
}

TEST(YamlExport, ChainIdLinesBecomeComments) {
  // Only keys count: a quoted value whose folded line starts with the same
  // text stays as it is.
  EXPECT_EQ(comment_out_chain_ids("a:\n  chainId: C1\n  b: 'x\n\n    chainId: y'\n"),
            "a:\n  # Chains usage detected, you can enable it by uncommenting this\n  # chainId: C1\n"
            "  b: 'x\n\n    chainId: y'\n");
  // Text that does not parse as YAML is returned unchanged.
  EXPECT_EQ(comment_out_chain_ids("not: [yaml\nchainId: x\n"), "not: [yaml\nchainId: x\n");
  // A long chain name folded onto a second line is commented out whole, and
  // the document still reads back.
  Json entry = Json::object();
  entry["T"]["keys"] = Json::array({"K"});
  entry["T"]["chainId"] = std::string(70, 'c') + " " + std::string(10, 'd') + " " + std::string(10, 'e');
  std::string dumped = yaml_dump(entry);
  // The continuation line keeps its extra indent after the # mark, so the commented block mirrors
  // the original folding.
  ASSERT_NE(dumped.find("\n    " + std::string(10, 'd')), std::string::npos) << dumped;  // folded
  std::string commented = comment_out_chain_ids(dumped);
  EXPECT_EQ(commented, "T:\n  keys:\n  - K\n  # Chains usage detected, you can enable it by uncommenting this\n"
                       "  # chainId: " + std::string(70, 'c') + "\n  #   " + std::string(10, 'd') + " " +
                       std::string(10, 'e') + "\n");
  Json back = yaml_load(commented);
  // On reading back, only keys remains under T, because both chainId lines are comments.
  EXPECT_EQ(back["T"], Json({{"keys", Json::array({"K"})}}));
}

TEST(YamlExport, AnUnreadableTemplateOnlyLosesItsContributions) {
  ScratchDir dir;
  spit(dir / "broken.yaml", "schemas: [unclosed\n");
  Export e = run_export(fixture("replication_export.xml"), settings_for(dir, dir / "broken.yaml"));
  // rfind from position 0 can only match at the start, so this checks the prefix of the line.
  bool warned = std::any_of(e.printed.begin(), e.printed.end(), [](const std::string& l) {
    return l.rfind("Warning: Could not parse template file: ", 0) == 0;
  });
  EXPECT_TRUE(warned);
  // Without the template HR goes to DBMoto's target schema and keeps its name.
  Json hr = yaml_load(slurp(dir / "out/PRODDB_dbo.yaml"));
  // The file name now comes from the target schema dbo instead of from a template target.
  EXPECT_EQ(hr["HR"]["target"], "dbo");
  // The schedules key is absent because the settings the template would add are lost with it.
  EXPECT_FALSE(hr["HR"].contains("schedules"));
}

TEST(YamlExport, AFileWrittenTwiceIsCountedOnce) {
  ScratchDir dir;
  std::string rows;
  // Connection c owns c tables, so SRC1 has table 10 and SRC2 has tables 20 and 21; both use
  // catalog DB and schema APP, and so both write DB_APP.yaml.
  for (int c = 1; c <= 2; ++c) {
    std::string id = std::to_string(c);
    rows += "<DBMMConnections><ConnectionID>" + id + "</ConnectionID><n>SRC" + id +
            "</n><IsSource>Y</IsSource></DBMMConnections>"
            "<DBMMSchemas><SchemaID>" + id + "</SchemaID><ConnectionID>" + id +
            "</ConnectionID><CatalogID>1</CatalogID><n>APP</n></DBMMSchemas>";
    for (int t = 0; t < c; ++t) {
      std::string tid = id + std::to_string(t);
      rows += "<DBMMTables><TableID>" + tid + "</TableID><SchemaID>" + id + "</SchemaID><n>T" + tid +
              "</n></DBMMTables><DBMMFields><FieldID>" + tid + "</FieldID><TableID>" + tid +
              "</TableID><n>C</n></DBMMFields>";
    }
  }
  spit(dir / "twice.xml", "<r><tables><DBMMCatalogs><CatalogID>1</CatalogID><Name>DB</Name></DBMMCatalogs>" + rows +
                              "</tables></r>");
  // The second source overwrites the file of the first.
  Export e = run_export(dir / "twice.xml", settings_for(dir));
  EXPECT_EQ(files_in(dir / "out"), std::vector<std::string>{"DB_APP.yaml"});
  EXPECT_EQ(e.files, 1u);
  EXPECT_EQ(e.stats.tables_exported, 2u);  // the tables of the file that stays
  // The header comment shows that the surviving content is the one written for SRC2.
  EXPECT_NE(slurp(dir / "out/DB_APP.yaml").find("# Source database connection: SRC2"), std::string::npos);
}

TEST(YamlExport, JournalNamesCannotLeaveTheOutputFolder) {
  ScratchDir dir;
  // Builds a status row whose Properties text carries the journal and receiver names.
  auto status = [](const std::string& library, const std::string& journal) {
    return "<DBMMReplStatuses><ReplicationID>1</ReplicationID><Properties>JournalLibrary=" + library +
           ";JournalName=" + journal + ";ReceiverLibrary=R;ReceiverName=R</Properties></DBMMReplStatuses>";
  };
  // A library of .. and a journal name with slashes would place the checkpoint outside out; only
  // LIB with OK is usable.
  spit(dir / "journals.xml", "<r><tables>" + status("..", "evil") + status("LIB", "a/../../b") +
                                 status("LIB", "OK") + "</tables></r>");
  Export e = run_export(dir / "journals.xml", settings_for(dir));
  // The whole scratch folder is listed, not just out, to show nothing was written elsewhere: only
  // the input file and one checkpoint exist.
  EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"journals.xml", "out/LIB/OK.cp"}));
  EXPECT_TRUE(printed(e, "  Warning: Skipped checkpoint for journalLibrary '..', journal 'evil': not usable as a "
                         "file name"));
}

}  // namespace
}  // namespace qv::dbmoto
