// create_user_defined_functions: compiles the user-defined functions named by
// one schema section of a tables-list document for a pipeline of the hub
// (VANTOR_URL, SSL_ENABLED, SSL_SKIP_VERIFY), without creating entities.
// Function sources are looked up in UDF_PATH (else the document's folder),
// then in the Automator's workspace. Exit status 0 on success or when errors
// are skipped, 1 on a failure, 2 on a command-line error.
#include <CLI/CLI.hpp>

#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/command_line.h"
#include "engine/create_user_defined_functions.h"
#include "log/log.h"

namespace {

constexpr const char* kProg = "create_user_defined_functions";
constexpr const char* kUsage =
    "usage: create_user_defined_functions [-h] --pipeline PIPELINE --source-schema SOURCE_SCHEMA\n"
    "                                     [--chunk-size CHUNK_SIZE] [--skip-errors]\n"
    "                                     --target-schema TARGET_SCHEMA --source-type SOURCE_TYPE\n"
    "                                     --target-type TARGET_TYPE [--yaml-file YAML_FILE]\n"
    "                                     --token TOKEN [--enable-scheduling]\n";

struct Option {
  const char* name;
  const char* metavar;  // nullptr for a flag
  bool required;
};

// --chunk-size and --enable-scheduling are accepted and have no effect here.
const std::vector<Option> kOptions = {
    {"--pipeline", "PIPELINE", true},       {"--source-schema", "SOURCE_SCHEMA", true},
    {"--chunk-size", "CHUNK_SIZE", false},  {"--skip-errors", nullptr, false},
    {"--target-schema", "TARGET_SCHEMA", true}, {"--source-type", "SOURCE_TYPE", true},
    {"--target-type", "TARGET_TYPE", true}, {"--yaml-file", "YAML_FILE", false},
    {"--token", "TOKEN", true},             {"--enable-scheduling", nullptr, false},
};

std::optional<int> parse_arguments(int argc, char** argv, std::map<std::string, std::string>& values,
                                   bool& skip_errors) {
  CLI::App app{"Quorvia Entity Creation Script", kProg};
  std::map<std::string, std::string> given;
  bool enable_scheduling = false;
  for (const auto& o : kOptions) {
    const std::string name = o.name;
    if (!o.metavar) {
      app.add_flag(o.name, name == "--skip-errors" ? skip_errors : enable_scheduling);
      continue;
    }
    CLI::Option* option = app.add_option(o.name, given[o.name])->required(o.required);
    if (name == "--chunk-size")
      option->transform(qv::whole_number(std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
  }
  if (auto status = qv::read_command_line(app, argc, argv, kUsage, kProg, [&] {
        std::cout << kUsage << "\nQuorvia Entity Creation Script\n";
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
  try {
    qv::get_logger(qv::create_log_file());
  } catch (const std::exception& e) {
    std::cerr << kProg << ": cannot open the log file: " << e.what() << "\n";
    qv::get_logger();
  }
  std::optional<std::string> yaml_file;
  if (values.count("--yaml-file")) yaml_file = values["--yaml-file"];
  try {
    const qv::EngineSettings settings = qv::engine_settings_from_environment(values["--token"], std::nullopt);
    const bool completed = qv::create_user_defined_functions_main(settings, values["--pipeline"], values["--source-schema"],
                                           values["--target-schema"], values["--source-type"],
                                           values["--target-type"], yaml_file, skip_errors);
    // With --skip-errors a failure that ended the command is returned, not raised.
    if (!completed) return 1;
  } catch (const std::exception& e) {
    std::cerr << kProg << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}
