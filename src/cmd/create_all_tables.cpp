// create_all_tables: creates the missing target tables of one schema pair of
// a tables-list document through the hub (VANTOR_URL, SSL_ENABLED,
// SSL_SKIP_VERIFY; CREATE_TABLE_IF_NOT_EXISTS), without creating entities.
// Exit status 0 on success or when errors are skipped, 1 on a failure, 2 on
// a command-line error.
#include <CLI/CLI.hpp>

#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/command_line.h"
#include "engine/create_all_tables.h"
#include "log/log.h"

namespace {

constexpr const char* kProg = "create_all_tables";
// The usage text is written by hand and is not derived from kOptions, so a change to one must be
// made in the other as well.
constexpr const char* kUsage =
    "usage: create_all_tables [-h] --pipeline PIPELINE --source-schema SOURCE_SCHEMA\n"
    "                         [--skip-errors] --target-schema TARGET_SCHEMA\n"
    "                         --source-type SOURCE_TYPE --target-type TARGET_TYPE\n"
    "                         [--yaml-file YAML_FILE] --token TOKEN\n";

// One row describes one command-line option: a null metavar makes the row a flag, and any other
// row takes a value.
struct Option {
  const char* name;
  const char* metavar;  // nullptr for a flag
  bool required;
};

// --skip-errors is the only row without a metavar. Every flag that parse_arguments adds is bound
// to skip_errors, so a second flag row would set that same variable.
const std::vector<Option> kOptions = {
    {"--pipeline", "PIPELINE", true},       {"--source-schema", "SOURCE_SCHEMA", true},
    {"--skip-errors", nullptr, false},      {"--target-schema", "TARGET_SCHEMA", true},
    {"--source-type", "SOURCE_TYPE", true}, {"--target-type", "TARGET_TYPE", true},
    {"--yaml-file", "YAML_FILE", false},    {"--token", "TOKEN", true},
};

// Returns an exit status when read_command_line ends the program, for help or a refused command
// line. Otherwise it returns nullopt, and by then values holds only the options that were actually
// given.
std::optional<int> parse_arguments(int argc, char** argv, std::map<std::string, std::string>& values,
                                   bool& skip_errors) {
  CLI::App app{"Quorvia Entity Creation Script", kProg};
  // Every value option writes into its own slot of given. Only options that CLI11 counted are then
  // copied into values, so a missing option stays missing there rather than becoming empty text.
  std::map<std::string, std::string> given;
  for (const auto& o : kOptions) {
    if (o.metavar)
      app.add_option(o.name, given[o.name])->required(o.required);
    else
      app.add_flag(o.name, skip_errors);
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
  // The log file is set up only after the arguments are accepted, so a usage error or a help
  // request never opens it.
  if (auto status = parse_arguments(argc, argv, values, skip_errors)) return *status;
  try {
    // When the log file cannot be created, the logger is still brought up without it and the
    // command goes on.
    qv::get_logger(qv::create_log_file());
  } catch (const std::exception& e) {
    std::cerr << kProg << ": cannot open the log file: " << e.what() << "\n";
    qv::get_logger();
  }
  std::optional<std::string> yaml_file;
  // yaml_file stays nullopt unless --yaml-file was given, and is set even when the value given is
  // empty text.
  if (values.count("--yaml-file")) yaml_file = values["--yaml-file"];
  try {
    // The second argument is the scheduler token, which quorvia-config diff fills from
    // --horlo-token. Here it is always left empty.
    const qv::EngineSettings settings = qv::engine_settings_from_environment(values["--token"], std::nullopt);
    const bool completed =
        qv::create_all_tables_main(settings, values["--pipeline"], values["--source-schema"], values["--target-schema"],
                                   values["--source-type"], values["--target-type"], yaml_file, skip_errors);
    // With --skip-errors a failure that ended the command is returned, not raised.
    if (!completed) return 1;
  } catch (const std::exception& e) {
    // Any exception ends the command with status 1, after its message is printed under the
    // program's name.
    std::cerr << kProg << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}
