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
#include "log/log.h"

namespace {

constexpr const char* kProg = "create_all_entities";
constexpr const char* kUsage =
    "usage: create_all_entities [-h] --pipeline PIPELINE --source-schema SOURCE_SCHEMA\n"
    "                           --target-schema TARGET_SCHEMA --source-type SOURCE_TYPE\n"
    "                           --target-type TARGET_TYPE [--yaml-file YAML_FILE] --token TOKEN\n"
    "                           [--chunk-size CHUNK_SIZE] [--skip-errors]\n"
    "                           [--horlo-token HORLO_TOKEN]\n";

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
};

void print_help() {
  std::cout << kUsage << "\nQuorvia Entity Creation Script\n\noptions:\n"
            << "  -h, --help            show this help message and exit\n";
  for (const auto& o : kOptions) {
    std::string head = std::string("  ") + o.name + (o.metavar ? std::string(" ") + o.metavar : "");
    if (head.size() <= 22)
      std::cout << head << std::string(24 - head.size(), ' ') << o.help << "\n";
    else
      std::cout << head << "\n" << std::string(24, ' ') << o.help << "\n";
  }
}

// Reads the command line into `values` (options given, by name) and
// `skip_errors`; returns an exit status when the program ends here.
std::optional<int> parse_arguments(int argc, char** argv, std::map<std::string, std::string>& values,
                                   bool& skip_errors) {
  CLI::App app{"Quorvia Entity Creation Script", kProg};
  std::map<std::string, std::string> given;
  for (const auto& o : kOptions) {
    if (!o.metavar) {
      app.add_flag(o.name, skip_errors, o.help);
      continue;
    }
    CLI::Option* option = app.add_option(o.name, given[o.name], o.help)->required(o.required);
    if (std::string(o.name) == "--chunk-size")
      option->transform(qv::whole_number(1, std::numeric_limits<int>::max(), "must be at least 1"));
  }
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
  bool skip_errors = false;
  if (auto status = parse_arguments(argc, argv, values, skip_errors)) return *status;
  const int chunk_size = values.count("--chunk-size") ? std::stoi(values["--chunk-size"]) : 50;

  try {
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
    const qv::EngineSettings settings = qv::engine_settings_from_environment(values["--token"], horlo_token);
    const qv::Json result = qv::create_all_entities_main(
        settings, values["--pipeline"], values["--source-schema"], values["--target-schema"], values["--source-type"],
        values["--target-type"], qv::load_engine_document(yaml_file), skip_errors, chunk_size);
    // With --skip-errors a failure that ended the run is returned, not raised.
    if (result.is_object() && result.value("success", true) == false) return 1;
  } catch (const std::exception& e) {
    std::cerr << kProg << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}
