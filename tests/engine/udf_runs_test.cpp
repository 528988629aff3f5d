// User-defined functions against the sandbox hub: sources found in each
// search location, adapted to the hub's version and compiled; missing
// sources, unsafe names, the per-hub version cache and the
// create_user_defined_functions command.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/text.h"
#include "engine/create_user_defined_functions.h"
#include "engine/engine_harness.h"
#include "engine/udfs.h"
#include "hub/vantor_client.h"
#include "log/log.h"
#include "support/process.h"
#include "support/test_data.h"

namespace fs = std::filesystem;
using qv::Json;

namespace {

using qv::test::kHr;


// Builds class_name with an onChange of the previous signature, or with isSnapshot before the
// logger when with_flag is true. Tests compare stored code against these exact strings.
std::string java_source(const std::string& class_name, bool with_flag) {
  return "package com.example;\n\npublic class " + class_name +
         " {\n  public Pair<MappingFunctionOperation, Map<String, Object>> onChange(Map<String, Object> newValues,\n"
         "      Map<String, Object> oldValues,\n      MappingFunctionOperation operation,\n" +
         (with_flag ? "      boolean isSnapshot,\n" : "") +
         "      Logger logger) {\n    return new Pair<>(operation, newValues);\n  }\n}\n";
}

// The class name is always Trim and onChange has an expression body, so every Kotlin case stores a
// function named Trim.
std::string kotlin_source(bool with_flag) {
  return std::string("class Trim {\n    fun onChange(newValues: Map<String, Any?>, oldValues: Map<String, Any?>, "
                     "operation: MappingFunctionOperation, ") +
         (with_flag ? "isSnapshot: Boolean, " : "") + "logger: Logger) = Pair(operation, newValues)\n}\n";
}

// A fresh folder for one test case.
fs::path case_dir(const std::string& name) {
  // Removing the folder first means files left over from an earlier case or run cannot be found by
  // the search.
  const fs::path dir = fs::path(qv::test::scratch_dir()) / "udf" / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

void put(const fs::path& path, const std::string& text) {
  // Creates the parent folders first, so nested paths such as pkg/deep/Upper.java can be written
  // directly.
  fs::create_directories(path.parent_path());
  qv::write_file(path.string(), text);
}

// Result of one definition run: the log records captured at LogLevel::Info, and the exception text
// if one was thrown.
struct Captured {
  std::vector<std::string> records;
  std::optional<std::string> error;
  bool logged(const std::string& needle) const {
    for (const auto& r : records)
      if (r.find(needle) != std::string::npos) return true;
    return false;
  }
};

// Turns a thrown exception into error, so a test can check both the message and the log lines
// written before the failure.
Captured define(const qv::UdfContext& context, const Json& udfs, const std::string& table = "employees") {
  Captured out;
  qv::OutputCapture capture([&out](const std::string& m) { out.records.push_back(m); }, qv::LogLevel::Info);
  try {
    qv::handle_udf_function_definition(context, table, udfs);
  } catch (const std::exception& e) {
    out.error = e.what();
  }
  return out;
}

// Reads the function back from the sandbox under pipeline kHr. Any non-200 answer yields a null
// Json, so is_object() tells whether the function exists.
Json stored_function(const std::string& token, const std::string& name) {
  auto r = qv::test::engine_sandbox().request("GET", std::string("/pipelines/") + kHr +
                                                         "/config/entities/mapping-functions/" + name,
                                              nullptr, token);
  return r.status == 200 ? r.json() : Json();
}

// Search order is the function folder, then the workspace; an empty string is passed through
// unchanged.
qv::UdfContext context_for(const std::string& token, const std::string& udf_path, const std::string& workspace) {
  return qv::UdfContext{qv::installed_hub_session(token), kHr, {udf_path, workspace}};
}

TEST(UdfRuns, SourcesAreFoundInTheFunctionFolderOrTheWorkspace) {
  struct Case {
    const char* name;
    const char* in_udf_path;    // relative file under the function folder, or ""
    const char* in_workspace;   // relative file under the workspace, or ""
    bool udf_path_set;
    const char* marker;         // which copy must have been compiled
  } cases[] = {
      {"function folder, nested", "pkg/deep/Upper.java", "", true, "from-udf-path"},
      {"workspace only", "", "session_1/udf-Upper/Upper.java", true, "from-workspace"},
      {"both: function folder first", "Upper.java", "Upper.java", true, "from-udf-path"},
      {"no function folder", "", "Upper.java", false, "from-workspace"},
  };
  // Each case starts from a reset hub and an empty signature cache. The two copies of the source
  // differ only in their first-line marker, which shows which copy was compiled.
  for (const auto& c : cases) {
    const std::string token = qv::test::fresh_hub_state();
    qv::forget_udf_signature_decisions();
    const fs::path dir = case_dir(c.name);
    const std::string source = java_source("Upper", false);
    if (*c.in_udf_path) put(dir / "udf" / c.in_udf_path, "// from-udf-path\n" + source);
    if (*c.in_workspace) put(dir / "work" / c.in_workspace, "// from-workspace\n" + source);
    // Created even when nothing was written into it, so the function folder always exists when the
    // search runs.
    fs::create_directories(dir / "udf");
    const auto context = context_for(token, c.udf_path_set ? (dir / "udf").string() : "", (dir / "work").string());
    const Captured run = define(context, Json::array({{{"name", "Upper"}, {"type", "Java"}}}));
    ASSERT_FALSE(run.error) << c.name << ": " << *run.error;
    const Json stored = stored_function(token, "Upper");
    ASSERT_TRUE(stored.is_object()) << c.name;
    // rfind with position 0 is a prefix test: the stored code must begin with the marker line.
    EXPECT_EQ(stored["code"].get<std::string>().rfind(std::string("// ") + c.marker, 0), 0u) << c.name;
    // The source was written without isSnapshot, so finding it proves the code was adapted for the
    // sandbox's version before being stored.
    EXPECT_NE(stored["code"].get<std::string>().find("boolean isSnapshot,"), std::string::npos) << c.name;
    EXPECT_TRUE(run.logged("Successfully processed UDF 'Upper' for table employees")) << c.name;
  }
}

TEST(UdfRuns, SourcesAreAdaptedToTheHubVersion) {
  struct Case {
    const char* version;
    const char* name;
    const char* type;
    std::string source;
    bool stored_with_flag;
    const char* log;
  } cases[] = {
      {"2.3.0.0 - build 7a328c2", "Upper", "Java", java_source("Upper", false), true,
       "UDF 'Upper': added 'boolean isSnapshot' before the logger of onChange (Quorvia 2.3 signature)"},
      {"2.2.9", "Upper", "Java", java_source("Upper", true), false,
       "UDF 'Upper': removed 'boolean isSnapshot' from onChange (Vantor before 2.3)"},
      {"2.2.9", "Trim", "Kotlin", kotlin_source(true), false,
       "UDF 'Trim': removed 'isSnapshot: Boolean' from onChange (Vantor before 2.3)"},
      {"v2.4.0", "Trim", "Kotlin", kotlin_source(true), true, "Vantor version 'v2.4.0': UDF onChange signature with isSnapshot"},
      {"NA", "Trim", "Kotlin", kotlin_source(false), true, "Vantor version 'NA': UDF onChange signature with isSnapshot"},
  };
  for (const auto& c : cases) {
    const std::string token = qv::test::fresh_hub_state();
    // The sandbox now reports the case's version. The cache is cleared after this, so the next
    // define asks the hub again instead of reusing an earlier decision.
    qv::test::engine_sandbox().control("POST", "/__sandbox/settings", {{"version", c.version}});
    qv::forget_udf_signature_decisions();
    const fs::path dir = case_dir(std::string("version-") + c.name);
    // The file extension follows the type: .java for Java, .kt for the Kotlin cases.
    put(dir / (std::string(c.name) + (std::string(c.type) == "Java" ? ".java" : ".kt")), c.source);
    const Captured run =
        define(context_for(token, dir.string(), ""), Json::array({{{"name", c.name}, {"type", c.type}}}));
    ASSERT_FALSE(run.error) << c.version << " " << c.name << ": " << *run.error;
    const std::string code = stored_function(token, c.name).value("code", "");
    // Only the presence of isSnapshot is checked. For example, the 2.2.9 Kotlin case starts with
    // the flag and must be stored without it, while the NA case starts without it and must be
    // stored with it.
    EXPECT_EQ(code.find("isSnapshot") != std::string::npos, c.stored_with_flag) << c.version << "\n" << code;
    EXPECT_TRUE(run.logged(c.log)) << c.version << ": " << c.log;
  }
}

// Two define calls through the same address ask for the version once but compile every function
// each time: 2 functions × 2 calls = 4 compile requests.
TEST(UdfRuns, EachHubAddressIsAskedForItsVersionOnce) {
  const std::string token = qv::test::fresh_hub_state();
  qv::forget_udf_signature_decisions();
  const fs::path dir = case_dir("cache");
  put(dir / "A.java", java_source("A", false));
  put(dir / "B.java", java_source("B", false));
  const Json both = Json::array({{{"name", "A"}, {"type", "Java"}}, {{"name", "B"}, {"type", "Java"}}});
  ASSERT_FALSE(define(context_for(token, dir.string(), ""), both).error);
  ASSERT_FALSE(define(context_for(token, dir.string(), ""), both).error);
  EXPECT_EQ(qv::test::journal_requests("GET", "/version").size(), 1u);
  EXPECT_EQ(qv::test::journal_requests("POST", "/compile-mapping-function").size(), 4u);
  // The same hub under another address is another hub for the cache.
  const std::string other_url = "http://localhost:" + std::to_string(qv::test::engine_sandbox().port());
  qv::UdfContext other{qv::HubSession{std::make_shared<qv::VantorClient>(other_url, false, false), token}, kHr,
                       {dir.string(), ""}};
  ASSERT_FALSE(define(other, both).error);
  EXPECT_EQ(qv::test::journal_requests("GET", "/version").size(), 2u);
}

TEST(UdfRuns, AnUnreadableVersionCountsAsTheCurrentSignature) {
  const std::string token = qv::test::fresh_hub_state();
  qv::forget_udf_signature_decisions();
  // The sandbox answers GET /version with 503. The run must warn, carry on, and add isSnapshot as
  // for a current hub.
  qv::test::engine_sandbox().fail({{"method", "GET"}, {"path", "^/version$"}, {"status", 503}});
  const fs::path dir = case_dir("no-version");
  put(dir / "Upper.java", java_source("Upper", false));
  const Captured run = define(context_for(token, dir.string(), ""), Json::array({{{"name", "Upper"}, {"type", "Java"}}}));
  EXPECT_TRUE(run.logged("Could not read the Vantor version (")) << "warning missing";
  EXPECT_TRUE(run.logged("assuming UDFs take isSnapshot (Quorvia 2.3+)"));
  ASSERT_FALSE(run.error) << *run.error;
  EXPECT_NE(stored_function(token, "Upper").value("code", "").find("boolean isSnapshot"), std::string::npos);
}

TEST(UdfRuns, AMissingSourceIsReportedAndStopsTheTablesLaterFunctions) {
  const std::string token = qv::test::fresh_hub_state();
  qv::forget_udf_signature_decisions();
  const fs::path dir = case_dir("missing");
  put(dir / "udf" / "Second.java", java_source("Second", false));
  // This folder is never created.
  const std::string workspace = (dir / "no-workspace").string();
  const Json udfs = Json::array({{{"name", "First"}, {"type", "Java"}}, {{"name", "Second"}, {"type", "Java"}}});
  // First has no source anywhere, while Second has one. The error on First ends the table, so
  // Second is never compiled or stored.
  const Captured run = define(context_for(token, (dir / "udf").string(), workspace), udfs);
  ASSERT_TRUE(run.error);
  // The message lists the function folder, then the workspace, and suggests the function folder
  // for placing the file by hand.
  const std::string expected =
      "Missing UDF file for 'First' (table: employees, type: Java). Expected filename: First.java. Searched in: " +
      (dir / "udf").string() + ", " + workspace +
      ". To fix this: if you are importing a pipeline backup that includes UDFs, upload the full backup ZIP file "
      "(not just the YAML) through the Automator upload interface \xe2\x80\x94 the ZIP bundles the UDF source files "
      "automatically. Alternatively, place 'First.java' manually in: " +
      (dir / "udf").string();
  EXPECT_EQ(*run.error, expected);
  EXPECT_TRUE(run.logged("Failed to process UDF definition {\"name\":\"First\",\"type\":\"Java\"} for table employees: "
                         "Missing UDF file for 'First'"));
  EXPECT_TRUE(qv::test::journal_requests("POST", "/compile-mapping-function").empty());
  EXPECT_FALSE(stored_function(token, "Second").is_object());

  // Without a function folder and without a workspace folder, the message
  // still names the workspace.
  const Captured bare = define(context_for(token, "", workspace), Json::array({{{"name", "First"}, {"type", "Java"}}}));
  ASSERT_TRUE(bare.error);
  // With an empty function folder, the workspace is the only location searched and also the
  // suggested place.
  EXPECT_NE(bare.error->find("Searched in: " + workspace + ". "), std::string::npos) << *bare.error;
  EXPECT_NE(bare.error->find("manually in: " + workspace), std::string::npos);
}

TEST(UdfRuns, DefinitionsAreCheckedBeforeAnyFileIsRead) {
  const std::string token = qv::test::fresh_hub_state();
  const fs::path dir = case_dir("definitions");
  put(dir / "udf" / "Upper.java", java_source("Upper", false));
  put(dir / "secret.java", java_source("Secret", false));
  // Leak.java inside the function folder is a symlink to a file outside it; like the "../secret"
  // name, it must be reported as missing.
  fs::create_symlink(dir / "secret.java", dir / "udf" / "Leak.java");
  struct Case {
    Json definition;
    const char* error_part;
  } cases[] = {
      {{{"name", "Upper"}, {"type", "java"}}, "Unsupported UDF type 'java' for UDF 'Upper'"},
      {{{"name", "Upper"}, {"type", "Scala"}}, "Unsupported UDF type 'Scala'"},
      {{{"type", "Java"}}, "has no name"},
      {{{"name", "../secret"}, {"type", "Java"}}, "Missing UDF file for '../secret'"},
      {{{"name", "Leak"}, {"type", "Java"}}, "Missing UDF file for 'Leak'"},
  };
  // Every definition is rejected even though Upper.java exists. The type check is case-sensitive,
  // so "java" fails where "Java" passes.
  for (const auto& c : cases) {
    const Captured run = define(context_for(token, (dir / "udf").string(), ""), Json::array({c.definition}));
    ASSERT_TRUE(run.error) << c.definition.dump();
    EXPECT_NE(run.error->find(c.error_part), std::string::npos) << *run.error;
  }
  // None of the rejected definitions reached the compiler.
  EXPECT_TRUE(qv::test::journal_requests("POST", "/compile-mapping-function").empty());
  // Empty definitions are passed over with a warning.
  const Captured empty = define(context_for(token, (dir / "udf").string(), ""), Json::array({Json::object(), nullptr}));
  EXPECT_FALSE(empty.error);
  EXPECT_TRUE(empty.logged("Empty UDF definition found for table employees"));
}

// The file starts with a UTF-8 byte order mark and uses CRLF line ends. The stored code must equal
// the plain LF source with only the isSnapshot line inserted.
TEST(UdfRuns, WindowsLineEndsAndAByteOrderMarkDoNotReachTheCompiler) {
  const std::string token = qv::test::fresh_hub_state();
  qv::forget_udf_signature_decisions();
  const fs::path dir = case_dir("bom");
  const std::string source = java_source("Upper", false);
  put(dir / "Upper.java", "\xEF\xBB\xBF" + qv::replace_all(source, "\n", "\r\n"));
  const Captured run = define(context_for(token, dir.string(), ""), Json::array({{{"name", "Upper"}, {"type", "Java"}}}));
  ASSERT_FALSE(run.error) << *run.error;
  const std::string code = stored_function(token, "Upper").value("code", "");
  EXPECT_EQ(code, qv::replace_all(source, "      Logger logger", "      boolean isSnapshot,\n      Logger logger"));
}

// The command, run as a program.
struct Cli {
  // The exit code, stdout and stderr of the finished process.
  qv::test::CommandResult result;
  // The concatenated contents of every file the command wrote into its log folder.
  std::string log;
};

// Runs the built command against the sandbox with a fixed environment. UDF_PATH is empty and the
// workdir points to a folder that is never created, so sources can only be found through the YAML
// folder fallback. Entries in env_extra are appended after these defaults.
Cli run_command_line(const std::vector<std::string>& extra, const qv::test::EnvList& env_extra = {}) {
  qv::test::SandboxProcess& hub = qv::test::engine_sandbox();
  const std::string log_dir = qv::test::scratch_dir() + "/udf-cli-logs";
  // Wiped before each run, so log holds only this run's output.
  fs::remove_all(log_dir);
  std::vector<std::string> argv = {std::string(QV_BIN_DIR) + "/create_user_defined_functions"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  qv::test::EnvList env = {{"VANTOR_URL", hub.base_url()}, {"SSL_ENABLED", "false"},
                           {"HOME", qv::test::scratch_dir()}, {"LOG_DIR", log_dir}, {"LOG_LEVEL", "INFO"},
                           {"UDF_PATH", ""}, {"QUORVIA_AUTOMATOR_WORKDIR", qv::test::scratch_dir() + "/no-work"}};
  env.insert(env.end(), env_extra.begin(), env_extra.end());
  Cli out;
  // Empty stdin, with a 60-second limit on the run.
  out.result = qv::test::run_command(argv, "", env, "", std::chrono::seconds(60));
  if (fs::exists(log_dir))
    for (const auto& e : fs::directory_iterator(log_dir)) out.log += qv::read_file(e.path().string());
  return out;
}

TEST(UdfCommand, CompilesTheFunctionsOfTheSchemaAndReportsMissingOnes) {
  const fs::path dir = case_dir("command");
  // Upper (Java) is defined for employees and Trim (Kotlin) for departments. Only Upper.java is
  // written here; Trim.kt depends on the case.
  put(dir / "functions.yaml",
      "dbo:\n  target: hr\n  tables:\n    whitelist: [employees, departments]\n    custom:\n      employees:\n"
      "        customProperties:\n          target:\n            udf:\n              - name: Upper\n"
      "                type: Java\n      departments:\n        customProperties:\n          target:\n"
      "            udf:\n              - name: Trim\n                type: Kotlin\n");
  put(dir / "Upper.java", java_source("Upper", false));
  const std::vector<std::string> args = {"--pipeline", kHr, "--source-schema", "dbo", "--target-schema", "hr",
                                         "--source-type", "SQL", "--target-type", "SQL", "--yaml-file",
                                         (dir / "functions.yaml").string(), "--chunk-size", "7",
                                         "--enable-scheduling"};
  struct Case {
    const char* name;
    bool kotlin_present;
    bool skip;
    int status;
    const char* log;
  } cases[] = {
      {"all found", true, false, 0, "Entity creation completed successfully for pipeline " },
      {"one missing, strict", false, false, 1, "Error: Missing UDF file for 'Trim' (table: departments, type: Kotlin)"},
      {"one missing, skipped", false, true, 1, "Skipping error due to skip_errors=True"},
  };
  for (const auto& c : cases) {
    const std::string token = qv::test::fresh_hub_state();
    // Deleted each time, so a Trim.kt from an earlier case cannot be picked up.
    fs::remove(dir / "Trim.kt");
    if (c.kotlin_present) put(dir / "Trim.kt", kotlin_source(false));
    auto argv = args;
    argv.insert(argv.end(), {"--token", token});
    // Even with skip errors, the missing Trim source still ends in exit status 1, as the cases
    // table expects.
    if (c.skip) argv.push_back("--skip-errors");
    const Cli run = run_command_line(argv);
    EXPECT_EQ(run.result.exit_code, c.status) << c.name << "\n" << run.result.err;
    EXPECT_NE(run.log.find(c.log), std::string::npos) << c.name;
    EXPECT_NE(run.result.out.find("Found UDFs for table employees: [{\"name\":\"Upper\",\"type\":\"Java\"}]"),
              std::string::npos) << c.name;
    // With UDF_PATH empty, the command falls back to the YAML file's folder, which is where the
    // sources were written.
    EXPECT_NE(run.log.find("UDF_PATH not set; falling back to YAML directory: " + dir.string()), std::string::npos);
    // Upper is stored in every case, including the ones where Trim fails.
    EXPECT_TRUE(stored_function(token, "Upper").is_object()) << c.name;
    EXPECT_EQ(stored_function(token, "Trim").is_object(), c.kotlin_present) << c.name;
  }
}

TEST(UdfCommand, ChecksThePipelineBeforeAnything) {
  const std::string token = qv::test::fresh_hub_state();
  // This pipeline id has no agents in the sandbox, so the agent check fails with 0 found before
  // any schema work.
  const Cli none = run_command_line({"--pipeline", "7f3c1a20-new-0008", "--source-schema", "dbo", "--target-schema",
                                     "hr", "--source-type", "SQL", "--target-type", "NoSQL", "--token", token});
  EXPECT_EQ(none.result.exit_code, 1);
  EXPECT_NE(none.log.find("Expected 2 agents, found 0"), std::string::npos) << none.log;
  const Cli empty = run_command_line({"--pipeline", kHr, "--source-schema", "nothing", "--target-schema", "hr",
                                      "--source-type", "SQL", "--target-type", "SQL", "--token", token});
  EXPECT_EQ(empty.result.exit_code, 1);
  EXPECT_NE(empty.log.find("No tables found in schema nothing"), std::string::npos);
  // Required arguments are missing, so the command stops with status 2 and a usage error on
  // stderr.
  const Cli usage = run_command_line({"--pipeline", kHr});
  EXPECT_EQ(usage.result.exit_code, 2);
  EXPECT_NE(usage.result.err.find("create_user_defined_functions: error: the following arguments are required"),
            std::string::npos) << usage.result.err;
}

}  // namespace
