// create_all_entities: creates the entities of one schema section of a
// tables-list document in one pipeline of the hub (VANTOR_URL, SSL_ENABLED,
// SSL_SKIP_VERIFY). Exit status 0 on success or when errors are skipped, 1
// on a failure, 2 on a command-line error.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/command_line.h"
#include "core/errors.h"
#include "engine/create_all_entities.h"
#include "package/planned_runs.h"
#include "log/log.h"

namespace {

constexpr const char* kProg = "create_all_entities";
constexpr const char* kUsage =
    "usage: create_all_entities [-h] --pipeline PIPELINE --source-schema SOURCE_SCHEMA\n"
    "                           --target-schema TARGET_SCHEMA --source-type SOURCE_TYPE\n"
    "                           --target-type TARGET_TYPE [--yaml-file YAML_FILE] --token TOKEN\n"
    "                           [--chunk-size CHUNK_SIZE] [--skip-errors]\n"
    "                           [--horlo-token HORLO_TOKEN] [--plan] [--plan-file PLAN_FILE]\n"
    "                           [--only-changes] [--hub-concurrency HUB_CONCURRENCY]\n";

// One row of kOptions drives both the parser and the options section of the help; the usage text
// above is separate and must be kept in step by hand.
struct Option {
  const char* name;
  const char* metavar;  // nullptr for a flag
  bool required;
  const char* help;
};

const std::vector<Option> kOptions = {
    {"--pipeline", "PIPELINE", true, "Pipeline ID"},
    {"--source-schema", "SOURCE_SCHEMA", true, "Source schema name"},
    {"--target-schema", "TARGET_SCHEMA", true, "Target schema name"},
    {"--source-type", "SOURCE_TYPE", true, "Source agent type"},
    {"--target-type", "TARGET_TYPE", true, "Target agent type"},
    {"--yaml-file", "YAML_FILE", false, "YAML configuration file path"},
    {"--token", "TOKEN", true, "Authentication token"},
    {"--chunk-size", "CHUNK_SIZE", false, "Number of entities to process in each chunk (default: 50)"},
    {"--skip-errors", nullptr, false, "Continue execution even if errors occur"},
    {"--horlo-token", "HORLO_TOKEN", false, "User token for Horlo authentication (falls back to --token if omitted)"},
    {"--plan", nullptr, false, "Show what a run would change in the hub, without changing anything"},
    {"--plan-file", "PLAN_FILE", false, "Write the plan as JSON to this file (with --plan or --only-changes)"},
    {"--only-changes", nullptr, false, "Send only the entities a plan finds new or changed"},
    {"--hub-concurrency", "HUB_CONCURRENCY", false,
     "Hub reads in flight at once while tables are processed, 1 to 64 (default: HUB_CONCURRENCY, else 4)"},
};

void print_help() {
  std::cout << kUsage << "\nQuorvia Entity Creation Script\n\noptions:\n"
            << "  -h, --help            show this help message and exit\n";
  for (const auto& o : kOptions) {
    std::string head = std::string("  ") + o.name + (o.metavar ? std::string(" ") + o.metavar : "");
    // Heads of up to 22 characters are padded to column 24: "  --pipeline PIPELINE" (21
    // characters) gets 3 spaces. Longer heads, such as "  --source-schema SOURCE_SCHEMA", put the
    // help on the next line, indented 24.
    if (head.size() <= 22)
      std::cout << head << std::string(24 - head.size(), ' ') << o.help << "\n";
    else
      std::cout << head << "\n" << std::string(24, ' ') << o.help << "\n";
  }
}

// Reads the command line into `values` (options given, by name) and
// `skip_errors`; returns an exit status when the program ends here.
std::optional<int> parse_arguments(int argc, char** argv, std::map<std::string, std::string>& values,
                                   std::map<std::string, bool>& flags) {
  CLI::App app{"Quorvia Entity Creation Script", kProg};
  // Values go into `given` first because CLI11 binds every option; only options counted on the
  // command line are copied into `values`, so later code can test for absence with values.count.
  std::map<std::string, std::string> given;
  for (const auto& o : kOptions) {
    if (!o.metavar) {
      app.add_flag(o.name, flags[o.name], o.help);
      continue;
    }
    CLI::Option* option = app.add_option(o.name, given[o.name], o.help)->required(o.required);
    if (std::string(o.name) == "--chunk-size")
      option->transform(qv::whole_number(1, std::numeric_limits<int>::max(), "must be at least 1"));
    if (std::string(o.name) == "--hub-concurrency")
      option->check(CLI::Validator(
          [](std::string& value) -> std::string {
            try {
              value = std::to_string(qv::parse_hub_concurrency(value, "--hub-concurrency"));
              return "";
            } catch (const qv::Error& e) {
              return e.what();
            }
          },
          ""));
  }
  // read_command_line gives an exit status when parsing ends the program, such as after help or a
  // usage error; print_help serves -h.
  if (auto status = qv::read_command_line(app, argc, argv, kUsage, kProg, [&] {
        print_help();
      }))
    return *status;
  for (const auto& o : kOptions)
    if (o.metavar && app.get_option(o.name)->count() > 0) values[o.name] = given[o.name];
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> values;
  std::map<std::string, bool> flags;
  if (auto status = parse_arguments(argc, argv, values, flags)) return *status;
  const bool skip_errors = flags["--skip-errors"];
  // A chunk size of 50 is used when the option is absent.
  const int chunk_size = values.count("--chunk-size") ? std::stoi(values["--chunk-size"]) : 50;

  try {
    // When the log file cannot be opened, the error goes to stderr and a logger without a file is
    // used, so the run continues.
    qv::get_logger(qv::create_log_file());
  } catch (const std::exception& e) {
    std::cerr << kProg << ": cannot open the log file: " << e.what() << "\n";
    qv::get_logger();
  }

  std::optional<std::string> yaml_file;
  if (values.count("--yaml-file")) yaml_file = values["--yaml-file"];
  std::optional<std::string> horlo_token;
  if (values.count("--horlo-token")) horlo_token = values["--horlo-token"];
  try {
    // --token is required, so `values` always holds it; without --horlo-token, horlo_token stays
    // empty.
    qv::EngineSettings settings = qv::engine_settings_from_environment(values["--token"], horlo_token);
    if (values.count("--hub-concurrency"))
      settings.hub_concurrency = qv::parse_hub_concurrency(values["--hub-concurrency"], "--hub-concurrency");
    const qv::EngineDocument document = qv::load_engine_document(yaml_file);
    // The lambda captures by reference, so the plan run and the real run share options, document
    // and chunk size and differ only in settings.
    const auto run = [&](const qv::EngineSettings& s) {
      return qv::create_all_entities_main(s, values["--pipeline"], values["--source-schema"], values["--target-schema"],
                                          values["--source-type"], values["--target-type"], document, skip_errors,
                                          chunk_size);
    };
    // Plan mode first runs with plan settings; a result object with success false exits 1 before
    // any plan is written.
    if (flags["--plan"] || flags["--only-changes"]) {
      const qv::EngineSettings planned = qv::package::plan_settings(settings);
      const qv::Json planned_result = run(planned);
      if (planned_result.is_object() && planned_result.value("success", true) == false) return 1;
      const qv::Json plan = qv::package::finish_plan(planned, values["--pipeline"]);
      // --plan-file is read only in this branch, so without --plan or --only-changes it has no
      // effect.
      if (values.count("--plan-file")) qv::package::write_plan_file(values["--plan-file"], plan);
      // --plan alone stops after the plan; --only-changes narrows the settings to the plan's new
      // or changed entities and falls through to the real run.
      if (!flags["--only-changes"]) return 0;
      settings = qv::package::only_changes_settings(settings, plan);
    }
    const qv::Json result = run(settings);
    // With --skip-errors a failure that ended the run is returned, not raised.
    if (result.is_object() && result.value("success", true) == false) return 1;
  } catch (const std::exception& e) {
    // Errors from the settings, the document or either run give status 1, with the message on
    // stderr.
    std::cerr << kProg << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}
