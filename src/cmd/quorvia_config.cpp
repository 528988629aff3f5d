// quorvia-config: checks, formats and summarises tables-list documents
// without a hub, and compares a document with a pipeline of the hub.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "config/config_check.h"
#include "config/config_loader.h"
#include "core/command_line.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/text.h"
#include "engine/run_settings.h"
#include "log/log.h"
#include "package/planned_runs.h"
#include "yaml/file_text.h"
#include "yaml/yaml.h"

namespace {

// This short form goes to report_usage_error with every usage error. The full kHelp text is
// printed only when help is requested.
const char* kUsage =
    "usage: quorvia-config [-h] {check,fmt,pairs} FILE...\n"
    "       quorvia-config diff FILE --pipeline PIPELINE --token TOKEN [--horlo-token HORLO_TOKEN]\n"
    "                      [--plan-file PLAN_FILE]";

const char* kHelp = R"(usage: quorvia-config [-h] {check,fmt,pairs} FILE...
       quorvia-config diff FILE --pipeline PIPELINE --token TOKEN [--horlo-token HORLO_TOKEN]
                      [--plan-file PLAN_FILE]

Checks, formats and summarises tables-list YAML documents.

commands:
  check FILE...   Check each document against the tables-list format. Prints
                  one line per finding, ordered by position:
                    FILE:LINE:COLUMN: error|warning: message
                  Exit status 0 when no errors were found (warnings allowed),
                  1 when at least one error was found.
  fmt FILE        Print the document as the program writes YAML (block style,
                  keys in document order, two-space indentation).
  pairs FILE      Print, as JSON, the schema pairs and kind hints that a run
                  reads from the document:
                    {"layout": "nested" | "flat",
                     "first": {"source": S, "target": T} | null,
                     "pairs": [{"source": S, "target": T}, ...],
                     "kinds": {"sourceType": K | null, "targetType": K | null},
                     "kindValues": {"sourceType": [...], "targetType": [...]}}
                  "first" is the pair used when one schema is taken from the
                  file, "pairs" every pair in document order; a kind is null
                  when no section gives it or when sections disagree
                  ("kindValues" then lists the distinct values).
  diff FILE       Compare the document with a pipeline of the hub (VANTOR_URL,
                  SSL_ENABLED, SSL_SKIP_VERIFY) without changing anything:
                  one line per entity with its status (new, changed with the
                  members that differ, unchanged, or only in the hub), then
                  the tables, groups, functions and schedules a run would
                  create. Exit status 0 when the pipeline matches the
                  document, 3 when they differ, 1 on a failure.
                  --pipeline PIPELINE, --token TOKEN (the hub's),
                  --horlo-token HORLO_TOKEN (the scheduler's, else TOKEN),
                  --plan-file PLAN_FILE (also write the comparison as JSON).

options:
  -h, --help      Show this help and exit.

Exit status 2 for usage errors.
)";

// Returns the status given by report_usage_error, which kHelp documents as 2.
int usage_error(const std::string& message) { return qv::report_usage_error(kUsage, "quorvia-config", message); }

// Used when a write to standard output or its final flush fails. The tool then reports the failure
// and ends with status 1.
int cannot_write(const char* what) {
  std::fprintf(stderr, "quorvia-config: error: cannot write %s\n", what);
  return 1;
}

// Each file's findings are written before the next file is read. A file that cannot be opened
// becomes an error finding at 1:1 instead of stopping the run, so the later files are still
// checked.
int run_check(const std::vector<std::string>& files) {
  bool errors = false;
  for (const auto& file : files) {
    qv::FileText text;
    std::string problem;
    qv::FindingList findings;
    if (!text.open(file, problem))
      findings.add(qv::Severity::Error, 1, 1, {"cannot read the file: ", problem});
    else
      findings = qv::check_config_list(text.text());
    // Lines are made into one buffer and go out in large writes.
    if (!qv::write_findings(findings, file, stdout)) return cannot_write("the findings");
    // Only errors decide the status. A file with warnings alone leaves the result at 0.
    errors = errors || findings.has_errors();
  }
  // The last flush can fail on output still in the buffer, and that counts as a failed write too.
  if (std::fflush(stdout) != 0) return cannot_write("the findings");
  return errors ? 1 : 0;
}

// Reads and parses one document; on failure prints a finding line on stderr.
bool load_document(const std::string& file, qv::YamlDocument& document) {
  qv::FileText text;
  std::string problem;
  if (!text.open(file, problem)) {
    std::fprintf(stderr, "quorvia-config: error: cannot read %s: %s\n", file.c_str(), problem.c_str());
    return false;
  }
  try {
    document = qv::yaml_read_document(text.text());
    return true;
  } catch (const qv::ParseError& e) {
    // Parse positions are clamped to at least 1, so an error that carries no position is reported
    // at 1:1.
    std::fprintf(stderr, "%s:%d:%d: error: %s\n", file.c_str(), std::max(e.line, 1),
                 std::max(e.column, 1), e.what());
    return false;
  }
}

int run_fmt(const std::string& file) {
  qv::YamlDocument document;
  if (!load_document(file, document)) return 1;
  // Written as it is made: the text of a large document is never held whole.
  std::cout.flush();
  // Either a failed write or a failed final flush gives status 1.
  if (!qv::yaml_write(document, stdout) || std::fflush(stdout) != 0) return cannot_write("the document");
  return 0;
}

qv::Json pair_json(const qv::SchemaPair& pair) {
  return qv::Json{{"source", pair.source}, {"target", pair.target}};
}

// A document that parses to null is refused with status 1 before any JSON is built.
int run_pairs(const std::string& file) {
  qv::YamlDocument read;
  if (!load_document(file, read)) return 1;
  const qv::Json document = read.to_json();
  if (document.is_null()) {
    std::fprintf(stderr, "quorvia-config: error: %s: the document is empty\n", file.c_str());
    return 1;
  }
  try {
    qv::Json out = qv::Json::object();
    // schemas stays null unless the root is an object that holds a "schemas" member.
    const qv::Json* schemas = document.is_object() && document.contains("schemas") ? &document["schemas"] : nullptr;
    // The layout is "nested" only for a non-empty schemas map. For example, "schemas: {}" gives
    // "flat".
    out["layout"] = schemas && schemas->is_object() && !schemas->empty() ? "nested" : "flat";
    std::optional<qv::SchemaPair> first;
    // first_schema_pair throws qv::Error when no pair can be taken. That error is swallowed, so
    // "first" becomes null while "pairs" and the kinds are still printed.
    try {
      first = qv::first_schema_pair(document);
    } catch (const qv::Error&) {
    }
    out["first"] = first ? pair_json(*first) : qv::Json();
    out["pairs"] = qv::Json::array();
    for (const auto& pair : qv::all_schema_pairs(document)) out["pairs"].push_back(pair_json(pair));
    qv::SchemaTypeValues values = qv::collect_schema_types(document);
    // The hints are taken from the collected values, and kindValues shows those raw values beside
    // them.
    qv::SchemaTypeHints hints = qv::schema_type_hints(values);
    auto hint = [](const std::optional<std::string>& h) { return h ? qv::Json(*h) : qv::Json(); };
    out["kinds"] = {{"sourceType", hint(hints.source_type)}, {"targetType", hint(hints.target_type)}};
    out["kindValues"] = {{"sourceType", values.source_types}, {"targetType", values.target_types}};
    std::cout << qv::to_json_pretty(out) << '\n';
    std::cout.flush();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorvia-config: error: %s: %s\n", file.c_str(), e.what());
    return 1;
  }
}

// An empty string stands for an option that was not given. main requires pipeline and token before
// diff runs.
struct HubOptions {
  std::string pipeline, token, horlo_token, plan_file;
};

int run_diff(const std::string& file, const HubOptions& options) {
  try {
    // An empty --horlo-token becomes nullopt, so the settings fall back to the hub token.
    const auto horlo = options.horlo_token.empty() ? std::nullopt : std::optional<std::string>(options.horlo_token);
    const qv::EngineSettings settings = qv::engine_settings_from_environment(options.token, horlo);
    qv::Json plan;
    qv::set_log_level(qv::LogLevel::Error);  // the runs' warnings belong to runs, not to this table
    {
      qv::OutputCapture quiet;  // the runs' own report lines stay out of the table
      // The inner braces end the capture before the table is printed, so the drift lines reach
      // standard output.
      plan = qv::package::plan_whole_document(settings, options.pipeline, file, /*list_hub_only=*/true);
    }
    for (const auto& line : qv::package::drift_table_lines(plan)) std::cout << line << '\n';
    std::cout.flush();
    // The JSON plan is written only after the table has been printed and flushed.
    if (!options.plan_file.empty()) qv::package::write_plan_file(options.plan_file, plan);
    const qv::Json& counts = plan["counts"];
    // Status 3 comes from the entity counts or from tables or groups still to be created.
    // Functions and schedules a run would create do not make the result differ on their own.
    const bool differs = counts["new"] != 0 || counts["changed"] != 0 || counts["only in the hub"] != 0 ||
                         !plan["tables"].empty() || !plan["groups"].empty();
    return differs ? 3 : 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorvia-config: error: %s\n", e.what());
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Only warnings and errors of the logger belong in this tool's output.
  qv::set_env("LOG_LEVEL", "WARNING");
  // The logger's own level is also set directly, beside the environment variable.
  qv::set_log_level(qv::LogLevel::Warning);
  std::string command;
  std::vector<std::string> files;
  CLI::App app{"Checks, formats and summarises tables-list YAML documents.", "quorvia-config"};
  // The first positional argument is the command, and every later positional argument goes to
  // files.
  app.add_option("command", command)->required();
  app.add_option("files", files);
  HubOptions hub;
  // The hub options are accepted with every command, but only diff reads them.
  app.add_option("--pipeline", hub.pipeline);
  app.add_option("--token", hub.token);
  app.add_option("--horlo-token", hub.horlo_token);
  app.add_option("--plan-file", hub.plan_file);
  try {
    // argv without the program name is parsed. Help is answered with kHelp, and a refused command
    // line with usage_error.
    if (qv::parse_command_line(app, std::vector<std::string>(argv + 1, argv + argc)) ==
        qv::CommandLine::HelpRequested) {
      std::cout << kHelp;
      return 0;
    }
  } catch (const qv::UsageError& e) {
    return usage_error(e.what());
  }
  if (command == "check") {
    if (files.empty()) return usage_error("check: at least one FILE is required");
    return run_check(files);
  }
  // fmt and pairs share the same file-count rule: exactly one FILE.
  if (command == "fmt" || command == "pairs") {
    if (files.size() != 1) return usage_error(command + ": exactly one FILE is required");
    return command == "fmt" ? run_fmt(files[0]) : run_pairs(files[0]);
  }
  if (command == "diff") {
    if (files.size() != 1) return usage_error("diff: exactly one FILE is required");
    // The two required hub options are checked here rather than in CLI11, because they are
    // optional for the other commands.
    if (hub.pipeline.empty() || hub.token.empty()) return usage_error("diff: --pipeline and --token are required");
    return run_diff(files[0], hub);
  }
  // Any other command word is refused with a message that lists the four valid commands.
  return usage_error(qv::invalid_choice_message(command, {"check", "fmt", "pairs", "diff"}));
}
