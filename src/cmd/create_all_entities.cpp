// create_all_entities: creates the entities of one schema section of a
// tables-list document in one pipeline of the hub (VANTOR_URL, SSL_ENABLED,
// SSL_SKIP_VERIFY). Exit status 0 on success or when errors are skipped, 1
// on a failure, 2 on a command-line error.
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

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

[[noreturn]] void usage_error(const std::string& message) {
  std::cerr << kUsage << kProg << ": error: " << message << "\n";
  std::exit(2);
}

const Option* find_option(const std::string& name) {
  for (const auto& o : kOptions)
    if (name == o.name) return &o;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> values;
  bool skip_errors = false;
  std::vector<std::string> unknown;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      print_help();
      return 0;
    }
    std::optional<std::string> inline_value;
    if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      inline_value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    }
    const Option* option = find_option(arg);
    if (!option) {
      unknown.push_back(argv[i]);
      continue;
    }
    if (!option->metavar) {
      if (inline_value) usage_error(std::string("argument ") + option->name + ": ignored explicit argument '" + *inline_value + "'");
      skip_errors = true;
      continue;
    }
    if (inline_value) {
      values[arg] = *inline_value;
    } else if (i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0) {
      values[arg] = argv[++i];
    } else {
      usage_error(std::string("argument ") + option->name + ": expected one argument");
    }
  }
  std::vector<std::string> missing;
  for (const auto& o : kOptions)
    if (o.required && !values.count(o.name)) missing.push_back(o.name);
  if (!missing.empty()) {
    std::string list;
    for (size_t i = 0; i < missing.size(); ++i) list += (i ? ", " : "") + missing[i];
    usage_error("the following arguments are required: " + list);
  }
  if (!unknown.empty()) {
    std::string list;
    for (size_t i = 0; i < unknown.size(); ++i) list += (i ? " " : "") + unknown[i];
    usage_error("unrecognized arguments: " + list);
  }
  int chunk_size = 50;
  if (values.count("--chunk-size")) {
    const std::string& text = values["--chunk-size"];
    try {
      size_t used = 0;
      chunk_size = std::stoi(text, &used);
      if (used != text.size()) throw std::invalid_argument(text);
    } catch (const std::exception&) {
      usage_error("argument --chunk-size: invalid int value: '" + text + "'");
    }
    if (chunk_size < 1) usage_error("argument --chunk-size: must be at least 1");
  }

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
    qv::create_all_entities_main(values["--pipeline"], values["--source-schema"], values["--target-schema"],
                                 values["--source-type"], values["--target-type"], yaml_file, values["--token"],
                                 skip_errors, chunk_size, horlo_token);
  } catch (const std::exception& e) {
    std::cerr << kProg << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}
