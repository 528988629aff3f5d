// The `parse_dbmoto_metadata_xml` command: reads its settings (environment
// over command line), converts a DBMoto metadata export into tables-list
// YAML files and always ends by writing the conversion report.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace qv::dbmoto {

// What the command line gave (nullopt: not given).
struct ConverterArguments {
  std::optional<std::string> xml_path;
  std::optional<std::string> output_dir;
  std::optional<std::string> template_file;
  std::optional<bool> include_targets;
  std::optional<std::string> forced_schemas;
};

struct ConverterSettings {
  std::string xml_path;
  std::string output_dir;
  std::string template_file;
  bool include_targets = true;
  std::string forced_schemas;
};

// Parses the arguments after the program name. Returns nullopt for a help
// request; throws qv::UsageError (core/command_line.h) for a command line
// that cannot be read.
std::optional<ConverterArguments> parse_converter_arguments(const std::vector<std::string>& args);

// Settings from the arguments and the environment: a variable that is set
// and not empty wins over the command line; INCLUDE_TARGETS wins whenever it
// is set. `program_dir` holds the default template.
ConverterSettings resolve_converter_settings(const ConverterArguments& args, const std::string& program_dir);

// The whole command; returns the exit status.
int run_converter(int argc, char** argv);

}  // namespace qv::dbmoto
