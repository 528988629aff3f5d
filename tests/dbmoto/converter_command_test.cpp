// The converter as operators run it: the real executable, its settings from
// the command line and the environment, its exit status and its report.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"
#include "dbmoto/converter_test_support.h"
#include "support/process.h"
#include "yaml/yaml.h"

namespace qv::dbmoto {
namespace {

namespace fs = std::filesystem;
using testing::expect_same_file;
using testing::fixture;
using testing::ScratchDir;
using testing::slurp;
using testing::spit;

const std::string kProgram = std::string(QV_BIN_DIR) + "/parse_dbmoto_metadata_xml";

// Runs the converter in `cwd` with the converter's variables cleared, then
// the given ones set.
qv::test::CommandResult convert(const std::vector<std::string>& args, const std::string& cwd,
                                const std::vector<std::string>& env = {}) {
  std::vector<std::string> argv = {"env"};
  for (const char* name : {"XML_PATH", "OUTPUT_DIR", "TEMPLATE_PATH", "INCLUDE_TARGETS", "FORCE_SCHEMAS"}) {
    argv.push_back("-u");
    argv.push_back(name);
  }
  argv.insert(argv.end(), env.begin(), env.end());
  argv.push_back(kProgram);
  argv.insert(argv.end(), args.begin(), args.end());
  return qv::test::run_command(argv, "", {}, cwd);
}

bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

std::vector<std::string> yaml_files(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".yaml") files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

class ConverterCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kProgram)) GTEST_SKIP() << "parse_dbmoto_metadata_xml is not built";
  }
};

TEST_F(ConverterCommand, ConvertsAndWritesTheReport) {
  ScratchDir dir;
  std::string out = dir / "out";
  auto r = convert({fixture("replication_export.xml"), "--output-dir", out, "--template", fixture("template.yaml")},
                   dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(has_line(r.out, "Done! 6 YAML files created in " + out + "/")) << r.out;
  EXPECT_TRUE(has_line(r.out, "These files match the structure needed for table-list-template.yaml in "
                              "quorvia-bootstrapper."));
  EXPECT_TRUE(has_line(r.out, "Viewing template: " + fixture("template.yaml")));
  EXPECT_TRUE(has_line(r.out, "\nConversion report written to: " + out + "/conversion_report.txt") ||
              r.out.find("\n\nConversion report written to: " + out + "/conversion_report.txt\n") !=
                  std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n=== Database Structure ===\n\nConnection: AS400_PROD (ID: 1)\n  Schema: SALES (ID: 10)\n"
                       "    Tables: 6 tables\n"),
            std::string::npos);
  expect_same_file(out + "/conversion_report.txt", "conversion_report.txt", out);
}

TEST_F(ConverterCommand, OutputReadsTheSameWithTheReferenceYamlReader) {
  ScratchDir dir;
  std::string out = dir / "out";
  auto r = convert({fixture("replication_export.xml"), "--output-dir", out, "--template", fixture("template.yaml")},
                   dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  std::vector<std::string> files = yaml_files(out);
  ASSERT_EQ(files.size(), 6u);
  std::vector<std::string> argv = {
      "python3", "-c",
      "import json, sys, yaml\n"
      "print(json.dumps([yaml.safe_load(open(f, encoding='utf-8')) for f in sys.argv[1:]], ensure_ascii=False))"};
  argv.insert(argv.end(), files.begin(), files.end());
  auto py = qv::test::run_command(argv);
  ASSERT_EQ(py.exit_code, 0) << py.err;
  Json reference = Json::parse(py.out);
  ASSERT_EQ(reference.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(reference[i], yaml_load(slurp(files[i]))) << files[i];
    EXPECT_TRUE(reference[i].is_object() && reference[i].size() == 1) << files[i];  // flat layout, one schema
  }
}

TEST_F(ConverterCommand, OutputPassesTheDocumentCheck) {
  const std::string checker = std::string(QV_BIN_DIR) + "/quorvia-config";
  if (!fs::exists(checker)) GTEST_SKIP() << "quorvia-config is not built";
  ScratchDir dir;
  std::string out = dir / "out";
  auto r = convert({fixture("replication_export.xml"), "--output-dir", out, "--template", fixture("template.yaml")},
                   dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  std::vector<std::string> argv = {checker, "check"};
  for (const std::string& f : yaml_files(out)) argv.push_back(f);
  argv.push_back(std::string(QV_BIN_DIR) + "/table-list-template-basic.yaml");
  auto check = qv::test::run_command(argv);
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  EXPECT_EQ(check.out.find(": error:"), std::string::npos) << check.out;
}

TEST_F(ConverterCommand, EnvironmentWinsOverTheCommandLine) {
  ScratchDir dir;
  std::string env_out = dir / "env_out";
  std::string cli_out = dir / "cli_out";
  auto r = convert({"/no/such/export.xml", "--output-dir", cli_out, "--template", "/no/such/template.yaml",
                    "--include-targets", "--force-schemas", "HR:IGNORED"},
                   dir.path(),
                   {"XML_PATH=" + fixture("replication_export.xml"), "OUTPUT_DIR=" + env_out,
                    "TEMPLATE_PATH=" + fixture("template.yaml"), "INCLUDE_TARGETS=", "FORCE_SCHEMAS=HR:HRX"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_FALSE(fs::exists(cli_out));
  EXPECT_TRUE(fs::exists(env_out + "/PRODDB_HRX.yaml"));
  // An empty INCLUDE_TARGETS turns targets off, but forced mappings bring
  // the target connections back.
  EXPECT_TRUE(fs::exists(env_out + "/SQLSRV_DW__dbo.yaml"));
  std::string report = slurp(env_out + "/conversion_report.txt");
  EXPECT_TRUE(has_line(report, "Template File: " + fixture("template.yaml")));
  EXPECT_TRUE(has_line(report, "Include Targets: False"));
  EXPECT_TRUE(has_line(report, "Forced Schema Mappings: HR:HRX"));
  EXPECT_TRUE(has_line(report, "Source XML File: " + fixture("replication_export.xml")));

  // Set but empty, the other variables leave the command line in charge.
  auto cli = convert({fixture("replication_export.xml"), "--output-dir", cli_out, "--no-include-targets"},
                     dir.path(), {"XML_PATH=", "OUTPUT_DIR=", "INCLUDE_TARGETS=TRUE"});
  ASSERT_EQ(cli.exit_code, 0) << cli.out;
  EXPECT_TRUE(fs::exists(cli_out + "/SQLSRV_DW__dbo.yaml"));  // INCLUDE_TARGETS=TRUE wins
  EXPECT_TRUE(has_line(slurp(cli_out + "/conversion_report.txt"),
                       "Template File: " + std::string(QV_BIN_DIR) + "/table-list-template-basic.yaml"));
  EXPECT_TRUE(has_line(cli.out, "Template content (first 300 chars):"));
}

TEST_F(ConverterCommand, RefusesCommandLinesItCannotRead) {
  ScratchDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--output-dir", "x"}, "the following arguments are required: xml_path"},
      {{"a.xml", "--bogus"}, "unrecognized arguments: --bogus"},
      {{"a.xml", "b.xml"}, "unrecognized arguments: b.xml"},
      {{"a.xml", "--output-dir"}, "argument --output-dir: expected one argument"},
  };
  for (const Case& c : cases) {
    auto r = convert(c.args, dir.path());
    EXPECT_EQ(r.exit_code, 2) << c.message;
    EXPECT_EQ(r.err.rfind("usage: parse_dbmoto_metadata_xml ", 0), 0u) << r.err;
    EXPECT_TRUE(has_line(r.err, "parse_dbmoto_metadata_xml: error: " + c.message)) << r.err;
  }
  auto help = convert({"--help"}, dir.path());
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("--no-include-targets"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "schemas_yaml"));
}

TEST_F(ConverterCommand, AnEmptyXmlPathStopsWithStatusOne) {
  ScratchDir dir;
  auto r = convert({""}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out.rfind("ERROR: XML file path is required when running as CLI script\nusage: ", 0), 0u) << r.out;
  EXPECT_FALSE(fs::exists(dir / "schemas_yaml"));
}

TEST_F(ConverterCommand, WithoutArgumentsOnlyTheReportIsWritten) {
  ScratchDir dir;
  auto r = convert({}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out;
  std::string report = slurp(dir / "schemas_yaml/conversion_report.txt");
  EXPECT_TRUE(has_line(report, "Source XML File: N/A"));
  EXPECT_TRUE(has_line(report, "Output Directory: " + dir.path() + "/schemas_yaml"));
  EXPECT_TRUE(has_line(report, "No connection metadata recorded."));
  EXPECT_TRUE(has_line(report, "Export Success Rate: 0.00%"));
  EXPECT_TRUE(has_line(report, "Status: COMPLETED SUCCESSFULLY"));
  EXPECT_EQ(fs::directory_iterator(dir / "schemas_yaml")->path().filename(), "conversion_report.txt");
  EXPECT_EQ(r.out, "\nConversion report written to: " + dir.path() + "/schemas_yaml/conversion_report.txt\n");
}

TEST_F(ConverterCommand, FailuresAreReportedAndEndWithStatusOne) {
  ScratchDir dir;
  auto missing = convert({"/no/such/export.xml", "--output-dir", dir / "out"}, dir.path());
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_TRUE(has_line(missing.out, "ERROR: XML file not found: /no/such/export.xml")) << missing.out;
  std::string report = slurp(dir / "out/conversion_report.txt");
  EXPECT_NE(report.find("ERRORS\n" + std::string(80, '-') +
                        "\n1. Fatal error during conversion: XML file not found: /no/such/export.xml\n\nSUMMARY\n"),
            std::string::npos)
      << report;
  EXPECT_TRUE(has_line(report, "Status: COMPLETED WITH ERRORS (1 errors)"));

  spit(dir / "broken.xml", "<r><tables>");
  auto broken = convert({dir / "broken.xml", "--output-dir", dir / "out2"}, dir.path());
  EXPECT_EQ(broken.exit_code, 1);
  EXPECT_TRUE(has_line(slurp(dir / "out2/conversion_report.txt"), "Status: COMPLETED WITH ERRORS (1 errors)"));
}

TEST_F(ConverterCommand, NoTableWithFieldsGivesAZeroSuccessRate) {
  ScratchDir dir;
  spit(dir / "bare.xml",
       "<r><tables><DBMMConnections><ConnectionID>1</ConnectionID><n>SRC</n><IsSource>Y</IsSource>"
       "</DBMMConnections><DBMMSchemas><SchemaID>1</SchemaID><ConnectionID>1</ConnectionID><n>S</n></DBMMSchemas>"
       "<DBMMTables><TableID>1</TableID><SchemaID>1</SchemaID><n>T</n></DBMMTables></tables></r>");
  auto r = convert({dir / "bare.xml", "--output-dir", dir / "out"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(has_line(r.out, "Skipped: SRC.S (no tables with fields)"));
  std::string report = slurp(dir / "out/conversion_report.txt");
  EXPECT_TRUE(has_line(report, "Export Success Rate: 0.00%"));
  EXPECT_TRUE(has_line(report, "YAML Files Exported: 0"));
}

TEST_F(ConverterCommand, OverlongNamesAreSkippedWithWarningsAndTheRestWritten) {
  ScratchDir dir;
  auto table = [](const std::string& id, const std::string& schema, const std::string& name,
                  const std::string& field = "ID") {
    return "<DBMMTables><TableID>" + id + "</TableID><SchemaID>" + schema + "</SchemaID><n>" + name +
           "</n></DBMMTables><DBMMFields><FieldID>" + id + "</FieldID><TableID>" + id + "</TableID><n>" + field +
           "</n></DBMMFields>";
  };
  auto connection = [](const std::string& id, const std::string& name) {
    return "<DBMMConnections><ConnectionID>" + id + "</ConnectionID><n>" + name +
           "</n><IsSource>Y</IsSource></DBMMConnections>";
  };
  auto schema = [](const std::string& id, const std::string& connection_id, const std::string& name) {
    return "<DBMMSchemas><SchemaID>" + id + "</SchemaID><ConnectionID>" + connection_id + "</ConnectionID><n>" +
           name + "</n></DBMMSchemas>";
  };
  auto status = [](const std::string& library, const std::string& journal) {
    return "<DBMMReplStatuses><ReplicationID>1</ReplicationID><Properties>JournalLibrary=" + library +
           ";JournalName=" + journal + ";ReceiverLibrary=R;ReceiverName=R</Properties></DBMMReplStatuses>";
  };
  const std::string at_limit(255, 'E');
  // Connection 1 holds a good schema (with an overlong table and an overlong
  // column among good tables) and an overlong schema; connection 2 has an
  // overlong name; connection 3 has names that fit but make too long a file
  // name together.
  spit(dir / "long.xml",
       "<r><tables>" + connection("1", "SRC") + connection("2", std::string(300, 'N')) +
           connection("3", std::string(200, 'A')) + schema("10", "1", "OK") +
           schema("11", "1", std::string(300, 'S')) + schema("20", "2", "ANY") +
           schema("30", "3", std::string(100, 'B')) + table("100", "10", "GOOD") +
           table("101", "10", std::string(300, 'T')) + table("102", "10", "COLS", std::string(300, 'C')) +
           table("103", "10", at_limit) + table("110", "11", "X") + table("200", "20", "Y") +
           table("300", "30", "Z") + status(std::string(300, 'L'), "J") + status("LIB", "OK") + "</tables></r>");
  std::string out = dir / "out";
  auto r = convert({dir / "long.xml", "--output-dir", out}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

  std::vector<std::string> written;
  for (const auto& e : fs::recursive_directory_iterator(out)) {
    if (e.is_regular_file()) written.push_back(fs::relative(e.path(), out).string());
  }
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{"LIB/OK.cp", "SRC__OK.yaml", "conversion_report.txt"}));
  Json ok = yaml_load(slurp(out + "/SRC__OK.yaml"));
  EXPECT_EQ(ok["OK"]["tables"]["whitelist"], Json::array({"GOOD", at_limit}));

  const std::vector<std::string> warnings = {
      "Skipped table SRC.OK." + std::string(60, 'T') + "...: its table name is 300 bytes long, more than 255",
      "Skipped table SRC.OK.COLS: its column name is 300 bytes long, more than 255",
      "Skipped schema SRC." + std::string(60, 'S') + "...: its schema name is 300 bytes long, more than 255",
      "Skipped connection " + std::string(60, 'N') +
          "... with its schemas: its connection name is 300 bytes long, more than 255",
      "Skipped file " + std::string(60, 'A') + "...: its name is 307 bytes long, more than 255",
      "Skipped checkpoint for journalLibrary '" + std::string(60, 'L') +
          "...', journal 'J': its folder or file name would be longer than 255 bytes",
  };
  std::string report = slurp(out + "/conversion_report.txt");
  std::string expected_section = "WARNINGS\n" + std::string(80, '-') + "\n";
  for (std::size_t i = 0; i < warnings.size(); ++i) {
    expected_section += std::to_string(i + 1) + ". " + warnings[i] + "\n";
    EXPECT_TRUE(has_line(r.out, "Warning: " + warnings[i])) << warnings[i] << "\n" << r.out;
  }
  EXPECT_NE(report.find(expected_section + "\nSUMMARY\n"), std::string::npos) << report;
  EXPECT_TRUE(has_line(report, "Status: COMPLETED SUCCESSFULLY"));
  EXPECT_TRUE(has_line(report, "Tables Exported: 2"));
}

TEST_F(ConverterCommand, ExpandsTheHomeFolder) {
  ScratchDir dir;
  fs::copy_file(fixture("windows1252_export.xml"), dir / "export.xml");
  auto r = convert({"~/export.xml", "--output-dir", dir / "out", "--no-include-targets"}, dir.path(),
                   {"HOME=" + dir.path()});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(fs::exists(dir / "out/CAISSE__VENTES.yaml"));
}

}  // namespace
}  // namespace qv::dbmoto
