// The quorvia-config program, run as a separate process on small documents.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/json.h"
#include "support/process.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Full path of the built program; QV_BIN_DIR is supplied when the tests are compiled.
const std::string kProgram = std::string(QV_BIN_DIR) + "/quorvia-config";

class QuorviaConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name make the directory unique to this test and run, so concurrent
    // runs do not share files; TearDown removes it with everything in it.
    dir_ = fs::temp_directory_path() /
           ("qv_config_cmd_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes the document as NAME in the test folder; returns the name, run()
  // works in that folder so finding lines start with the bare name.
  std::string write(const std::string& name, const std::string& content) {
    // Binary mode writes the newlines exactly; the temporary stream closes at the end of the
    // statement, so the file is complete before run() reads it.
    std::ofstream(dir_ / name, std::ios::binary) << content;
    return name;
  }
  test::CommandResult run(std::vector<std::string> args, std::string stdin_text = "") {
    // The program path goes first, and the command runs inside dir_ so bare file names resolve
    // there.
    args.insert(args.begin(), kProgram);
    return test::run_command(args, stdin_text, {}, dir_.string());
  }

  fs::path dir_;
};

TEST_F(QuorviaConfig, CheckReportsEachFindingWithItsPosition) {
  // Each case gives a document, the exact stdout of check, and the exit code: 1 when any finding
  // is an error, 0 with warnings only or none.
  struct Case {
    const char* what;
    const char* yaml;
    std::string expected;
    int exit_code;
  };
  // Positions are the 1-based line and column of the offending key or value, for example
  // 'whiteList' at 3:5 after four spaces of indent and 'MERGE' at 4:32 where the value starts;
  // Upsert passes in the same document, so that check ignores case.
  const std::vector<Case> cases = {
      {"clean document (a shorthand typo only warns)",
       "groups:\n  sales: {description: Sales}\n"
       "dbo:\n  target: dwh\n  tables:\n    whitelist: [ORDERS, ITEMS]\n    custom:\n"
       "      ORDERS:\n        groupId: ' sales '\n        chainId: c1\n"
       "        snapshotWriteMethod: insert\n"
       "        columns:\n          - {name: ID, type: INT}\n          - {name: N, type: TEXT, sourceName: NAME}\n"
       "        filter:\n          clauses:\n            - {column: ID, operation: IsNull}\n"
       "      ITEMS:\n        chainId: c1\n        columns:\n          - {source: A, target: B}\n"
       "          - {ID: ID2}\n          - {soruce: X, target: Y, NAME: N2}\n"
       "      EMPTY:\n",
       "t.yaml:23:14: warning: 'soruce' is read as a source column name (shorthand mapping 'soruce' "
       "-> target); did you mean 'source'?\n"
       "t.yaml:23:25: warning: 'target' is read as a source column name (shorthand mapping 'target' "
       "-> target); an explicit mapping needs 'source'\n",
       0},
      {"a document shaped like a pipeline export",
       "exportMetadata: {pipelineId: p1, pipelineName: CRM}\n"
       "groups:\n  nightly: {id: g-1, description: Nightly, color: '#12ab34ff'}\n"
       "schemas:\n  public:\n    target: PUBLIC\n    sourceType: SQL\n    targetType: NoSQL\n"
       "    schedules:\n    - {name: p, description: d, task_type: pipeline_sync, with_snapshot: false,"
       " enabled: true, cron_expression: '0 3 * * *'}\n"
       "    group_schedules:\n    - {name: g, task_type: group_sync, enabled: true, schedule: {every: 1h},"
       " group_ids: [nightly]}\n"
       "    tables:\n      whitelist: [orders, orders@@2]\n      custom:\n"
       "        orders:\n          name: ORDERS\n          entityName: public.orders\n"
       "          groupId: nightly\n          keys: [order_id, {name: line}, {code: {name: C, dataType: INT}}]\n"
       "          whereClause: status <> 'X'\n"
       "          columns:\n          - {source: order_id, target: ORDER_ID, type: BIGINT, dataLength: 8,"
       " numericPrecision: 19, numericScale: 0, isNullable: false, isPK: true, id: 1, ordinalPosition: 1,"
       " charSet: null, targetDataType: NUMBER}\n"
       "          - target: CREATED\n            expression: {type: Date2Str, format: yyyy, charsetName: UTF8}\n"
       "          filter:\n            clauses:\n            - {column: status, type: string, operation: In,"
       " value: [A, B]}\n"
       "          snapshotDeleteFilter: {clauses: [{column: status, type: string, operation: IsNull}]}\n"
       "          unlockedSchema: true\n"
       "          targetOnlyColumns: [EXTRA, {name: E2, type: varchar, dataLength: 10}]\n"
       "          documentKey: {prefix: o-, suffix: '', separator: '-', keys: [order_id]}\n"
       "          customProperties:\n            source: {partitions: {column: order_id, maxPartitionsNumber: 4},"
       " fetchSize: 500}\n"
       "            target: {udf: [{name: Mapper, type: Java}], allowedOperations: [INSERT], ttlValue: 0}\n"
       "          schedules:\n          - {name: e, task_type: entity_sync, cron_expression: '0 4 * * *',"
       " snapshot_write_method: UPSERT}\n"
       "        orders@@2:\n          sourceTableName: orders\n          name: ORDERS_COPY\n"
       "globalNotifications: {email: {enabled: false}}\n",
       "", 0},
      {"whitelist and blacklist",
       "dbo:\n  tables:\n    whitelist: [A, B, LIB.C]\n    blacklist: [B]\n    custom:\n"
       "      A: {}\n      A@@2: {sourceTableName: A}\n      LIB.C: {}\n      C@@2: {sourceTableName: LIB.C}\n"
       "      D: {name: D2}\n",
       "t.yaml:3:20: warning: table 'B' is in both whitelist and blacklist; it is excluded\n"
       "t.yaml:10:7: warning: table entry 'D' configures a table that the whitelist leaves out\n",
       0},
      {"near misses of known keys",
       "dbo:\n  tables:\n    whiteList: [A]\n    custom:\n      A:\n        sourcetablename: A\n"
       "        colums: []\n",
       "t.yaml:3:5: error: unknown key 'whiteList' in tables; did you mean 'whitelist'?\n"
       "t.yaml:6:9: error: unknown key 'sourcetablename' in table entry 'A'; did you mean 'sourceTableName'?\n"
       "t.yaml:7:9: error: unknown key 'colums' in table entry 'A'; did you mean 'columns'?\n",
       1},
      {"unknown key without a near miss",
       "dbo:\n  tables: {}\n  comment: hello\n",
       "t.yaml:3:3: error: unknown key 'comment' in schema section 'dbo'\n", 1},
      {"columns lists that select nothing",
       "dbo:\n  tables:\n    custom:\n      A:\n        columns: [ID, NAME]\n"
       "      B:\n        columns:\n          - name: ID\n          - name: X\n            type: INT\n",
       "t.yaml:5:19: error: columns list selects nothing: its first element is a plain name, so all "
       "discovered columns are used (write a whitelist column with 'name' and 'type', or a mapping "
       "with 'source')\n"
       "t.yaml:8:13: error: columns list selects nothing: its first element is a map with 'name' but "
       "no 'type', so all discovered columns are used (write a whitelist column with 'name' and "
       "'type', or a mapping with 'source')\n",
       1},
      {"snapshot write method",
       "dbo:\n  tables:\n    custom:\n      A: {snapshotWriteMethod: MERGE}\n      B: {snapshotWriteMethod: Upsert}\n",
       "t.yaml:4:32: error: snapshotWriteMethod must be UPSERT or INSERT, not 'MERGE'\n", 1},
      {"group without an entry and a lonely chain are warnings",
       "groups:\n  sales: {}\ndbo:\n  tables:\n    custom:\n"
       "      A:\n        groupId: finance\n        chainId: solo\n      B: {groupId: _default}\n",
       "t.yaml:7:18: warning: group 'finance' has no entry under 'groups'; it is created on demand "
       "with an empty description and a random colour\n"
       "t.yaml:8:18: warning: chainId 'solo' is used by a single entry; a chain joins the entries "
       "that share its chainId into one multi-table entity\n",
       0},
      {"schedules without timing, task type or groups",
       "dbo:\n  target: x\n  schedules:\n    - task_type: pipeline_sync\n"
       "    - {task_type: pipeline_sync, cron_expression: '0 1 * * *', snapshot_write_method: merge}\n"
       "    - {cron_expression: '0 2 * * *'}\n"
       "    - {task_type: pipeline_sync, cron_expression: null}\n"
       "  group_schedules:\n    - {task_type: group_sync, schedule: {every: 1h}}\n"
       "    - {task_type: group_sync, schedule: {every: 1h}, groups: g1}\n",
       "t.yaml:4:7: error: schedule has neither 'cron_expression' nor 'schedule'; it is skipped\n"
       "t.yaml:5:87: error: snapshot_write_method must be UPSERT or INSERT, not 'merge'\n"
       "t.yaml:6:7: error: schedule lacks 'task_type'; the scheduler refuses the job\n"
       "t.yaml:7:51: warning: 'cron_expression' has no value; it is sent as the job's timing all the same\n"
       "t.yaml:9:7: error: group schedule names no group ('group_ids', 'groups' or 'group_id'); it is skipped\n",
       1},
      {"filter clauses that are skipped",
       "dbo:\n  tables:\n    custom:\n      A:\n        filter:\n          clauses:\n"
       "            - {operation: Equals, value: 1}\n            - {column: X, value: 1}\n"
       "            - {column: X, operation: Equals}\n            - {column: X, operation: IsNotNull}\n",
       "t.yaml:7:15: error: filter clause lacks 'column'; it is skipped\n"
       "t.yaml:8:15: error: filter clause lacks 'operation'; it is skipped\n"
       "t.yaml:9:15: error: filter clause lacks the 'value' that operation 'Equals' needs; it is skipped\n",
       1},
      {"values of the wrong type",
       "dbo:\n  tables:\n    whitelist: ORDERS\n    custom:\n      A:\n        unlockedSchema: maybe\n"
       "        keys: {ID: 1}\n",
       "t.yaml:3:16: error: 'whitelist' must be a list, not text\n"
       "t.yaml:6:25: error: 'unlockedSchema' must be true or false, not text\n"
       "t.yaml:7:15: error: 'keys' must be a list, not a map\n",
       1},
      {"a repeated section: the first, holding the tables, is lost",
       "schemas:\n  public:\n    target: PUBLIC\n    tables:\n      whitelist: [ORDERS]\n"
       "  public:\n    target: PUBLIC\n",
       "t.yaml:6:3: error: duplicate key 'public' (first at line 2); the earlier value is ignored\n", 1},
      {"syntax error", "dbo:\n  tables: [a,\n  b: c\n",
       "t.yaml:4:1: error: did not find expected ',' or ']'\n", 1},
  };
  // The same file name is rewritten for every case, so each run sees only that case's document.
  for (const Case& c : cases) {
    std::string file = write("t.yaml", c.yaml);
    test::CommandResult r = run({"check", file});
    // stdout must hold the findings and nothing else, one "file:line:column: severity: message"
    // line each.
    EXPECT_EQ(r.out, c.expected) << c.what;
    // stderr is added to the failure message to show why the exit code differs.
    EXPECT_EQ(r.exit_code, c.exit_code) << c.what << "\n" << r.err;
  }
}

// One run checks every file: good.yaml prints nothing, bad.yaml's finding comes first, and a
// missing file is reported at 1:1 instead of ending the run; any error makes the exit code 1.
TEST_F(QuorviaConfig, CheckSeveralFiles) {
  write("good.yaml", "schemas:\n  dbo: {target: dwh}\n");
  write("bad.yaml", "schemas:\n  dbo: {target: dwh}\ndbo2: {target: x}\n");
  test::CommandResult r = run({"check", "good.yaml", "bad.yaml", "missing.yaml"});
  EXPECT_EQ(r.exit_code, 1);
  // With a 'schemas' section present, a schema-like root key such as dbo2 is an error on the root.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
            "bad.yaml:3:1: error: unknown root key 'dbo2': with a 'schemas' section, schema "
            "sections belong under it");
  EXPECT_NE(r.out.find("\nmissing.yaml:1:1: error: cannot read the file"), std::string::npos) << r.out;
}

// No command, check without a file, fmt with two files, pairs without a file, an unknown command
// and an unknown option all count as usage errors.
TEST_F(QuorviaConfig, UsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"check"}, {"fmt", "a.yaml", "b.yaml"}, {"pairs"}, {"lint", "a.yaml"}, {"check", "--strict", "a.yaml"}};
  for (const auto& args : cases) {
    test::CommandResult r = run(args);
    // Exit code 2 tells usage errors apart from findings, which give 1.
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    // stderr starts with the usage text, and the error line comes after it.
    EXPECT_EQ(r.err.rfind("usage: quorvia-config", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("\nquorvia-config: error: "), std::string::npos) << r.err;
  }
  // --help exits 0 and prints the usage on stdout, including the pairs command.
  test::CommandResult help = run({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("pairs FILE"), std::string::npos);
}

// fmt rewrites to block style: the comment is dropped, flow maps are expanded, list items sit at
// their key's indent, key and list order stay as written, non-ASCII text is written as it is, and
// only the '#' colour keeps its quotes.
TEST_F(QuorviaConfig, FmtWritesTheSameDocument) {
  const std::string yaml =
      "# comment\nschemas:\n  dbo: {target: dwh, tables: {whitelist: [B, A], custom: {A: {keys: [ID], "
      "name: 'Größe', whereClause: \"x = 'y'\"}}}}\ngroups: {g: {color: '#ff00ffff'}}\n";
  write("in.yaml", yaml);
  test::CommandResult r = run({"fmt", "in.yaml"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "schemas:\n  dbo:\n    target: dwh\n    tables:\n      whitelist:\n      - B\n      - A\n"
            "      custom:\n        A:\n          keys:\n          - ID\n          name: Größe\n"
            "          whereClause: x = 'y'\ngroups:\n  g:\n    color: '#ff00ffff'\n");
  // The reference reader gives the same data for the input and the output.
  const std::string to_json =
      "import json, sys, yaml; print(json.dumps(yaml.safe_load(open(sys.argv[1], encoding='utf-8'))))";
  write("out.yaml", r.out);
  // Needs python3 with the yaml module; only the first run's exit code is checked before the two
  // results are compared.
  auto before = test::run_command({"python3", "-c", to_json, (dir_ / "in.yaml").string()});
  auto after = test::run_command({"python3", "-c", to_json, (dir_ / "out.yaml").string()});
  ASSERT_EQ(before.exit_code, 0) << before.err;
  EXPECT_EQ(Json::parse(before.out), Json::parse(after.out));

  // Output that cannot be written is told, whether the document or findings.
  write("noisy.yaml", "dbo:\n  tables: {}\n  comment: hello\n");
  // Writing to /dev/full always fails, and the shell is needed for the redirection; each command
  // must exit 1 and name what it could not write.
  for (const char* command : {"fmt in.yaml", "check noisy.yaml"}) {
    auto full = test::run_command({"sh", "-c", kProgram + " " + command + " > /dev/full"}, "", {}, dir_.string());
    EXPECT_EQ(full.exit_code, 1) << command;
    // The first letter of the command picks the word: fmt writes the document, check the findings.
    EXPECT_EQ(full.err, std::string("quorvia-config: error: cannot write the ") +
                            (command[0] == 'f' ? "document" : "findings") + "\n");
  }

  // A document that does not parse gives exit code 1, no output, and an error starting with the
  // file name.
  write("broken.yaml", "a: [1,\n");
  test::CommandResult broken = run({"fmt", "broken.yaml"});
  EXPECT_EQ(broken.exit_code, 1);
  EXPECT_EQ(broken.out, "");
  EXPECT_EQ(broken.err.rfind("broken.yaml:", 0), 0u) << broken.err;
}

// With sections at the root the layout is "flat", groups and notes are not counted as sections,
// and a missing target defaults to the section name; rdbms is reported as SQL and nosql as NoSQL,
// and a kind is null when sections disagree.
TEST_F(QuorviaConfig, PairsPrintsWhatARunReads) {
  write("p.yaml",
        "groups: {g: {}}\nsales:\n  target: dwh_sales\n  sourceType: rdbms\n  targetType: nosql\n  tables: {}\n"
        "hr:\n  tables: {}\n  sourceType: SQL\n  targetType: SQL\nnotes: {a: 1}\n");
  test::CommandResult r = run({"pairs", "p.yaml"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Json::parse(r.out), Json::parse(R"({
    "layout": "flat",
    "first": {"source": "sales", "target": "dwh_sales"},
    "pairs": [{"source": "sales", "target": "dwh_sales"}, {"source": "hr", "target": "hr"}],
    "kinds": {"sourceType": "SQL", "targetType": null},
    "kindValues": {"sourceType": ["SQL"], "targetType": ["NoSQL", "SQL"]}})"));

  // An empty 'schemas' section gives a null first pair, yet lib at the root still appears in
  // pairs.
  write("n.yaml", "schemas: {}\nlib: {tables: {}}\n");
  r = run({"pairs", "n.yaml"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  Json out = Json::parse(r.out);
  EXPECT_TRUE(out["first"].is_null());
  EXPECT_EQ(out["pairs"], Json::parse(R"([{"source": "lib", "target": "lib"}])"));
}

}  // namespace
}  // namespace qv
