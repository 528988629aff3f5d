/*
 * Implements the parse_dbmoto_metadata_xml command. run_converter reads the arguments with CLI11,
 * merges them with environment variables, runs the conversion when any arguments were given, and
 * always writes the report. Conversion runs in order: parse the XML into Metadata while filling
 * run.stats, print the structure, export the YAML files and preview the template. The
 * ConversionRun passes through every step, collecting stats, settings, times and errors for the
 * report. The exit status is 1 when an error was recorded or the report could not be written.
 */
#include "dbmoto/converter_command.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "core/command_line.h"
#include "core/errors.h"
#include "core/text.h"
#include "dbmoto/conversion_report.h"
#include "dbmoto/metadata_reader.h"
#include "dbmoto/yaml_export.h"
#include "log/log.h"

namespace qv::dbmoto {
namespace {

namespace fs = std::filesystem;

constexpr const char* kProgram = "parse_dbmoto_metadata_xml";
// Help and usage-error output use these fixed texts instead of anything CLI11 formats itself.
constexpr const char* kUsage =
    "usage: parse_dbmoto_metadata_xml [-h] [--output-dir OUTPUT_DIR] [--template TEMPLATE]\n"
    "                                 [--include-targets | --no-include-targets]\n"
    "                                 [--force-schemas FORCE_SCHEMAS]\n"
    "                                 xml_path";
constexpr const char* kHelp =
    "\n"
    "Convert a DBMoto metadata XML export into tables-list YAML files.\n"
    "\n"
    "positional arguments:\n"
    "  xml_path              the DBMoto metadata XML file (XML_PATH wins when set)\n"
    "\n"
    "options:\n"
    "  -h, --help            show this help message and exit\n"
    "  --output-dir OUTPUT_DIR\n"
    "                        folder for the YAML files and the report (OUTPUT_DIR;\n"
    "                        default: schemas_yaml)\n"
    "  --template TEMPLATE   tables-list template giving target schemas, custom\n"
    "                        properties and schedules (TEMPLATE_PATH; default:\n"
    "                        table-list-template-basic.yaml beside the program)\n"
    "  --include-targets     also export the schemas of target connections (default)\n"
    "  --no-include-targets  export source connections only (INCLUDE_TARGETS)\n"
    "  --force-schemas FORCE_SCHEMAS\n"
    "                        forced schema mappings SOURCE:TARGET,SOURCE2:TARGET2\n"
    "                        (FORCE_SCHEMAS)";

// "~" and "~user" at the start of a path name home folders.
std::string expand_home(const std::string& path) {
  // Expands "~/data/x.xml" to HOME plus "/data/x.xml", and "~name/x" to that user's home plus
  // "/x". Without a slash the whole rest is the user name. An unknown user or an empty home leaves
  // the path as given.
  if (path.empty() || path[0] != '~') return path;
  std::size_t slash = path.find('/');
  std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  std::string home;
  if (user.empty()) {
    if (auto h = get_env("HOME")) {
      home = *h;
    } else if (const passwd* pw = getpwuid(getuid())) {
      home = pw->pw_dir;
    }
  } else if (const passwd* pw = getpwnam(user.c_str())) {
    home = pw->pw_dir;
  }
  if (home.empty()) return path;
  return slash == std::string::npos ? home : home + path.substr(slash);
}

std::optional<std::string> env_value(const char* name) {
  auto v = get_env(name);
  // An empty variable counts as unset here; INCLUDE_TARGETS is read through get_env instead, so an
  // empty value still takes effect.
  if (!v || v->empty()) return std::nullopt;
  return v;
}

bool is_file(const std::string& path) {
  struct stat st{};
  // stat follows symbolic links, so a link to a regular file counts; folders and missing paths
  // give false.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The first `count` characters (code points) of UTF-8 text.
std::string first_characters(const std::string& text, std::size_t count) {
  std::size_t i = 0;
  std::size_t seen = 0;
  while (i < text.size() && seen < count) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The length comes from the lead byte alone: "héllo" with count 2 gives "hé", which is 3
    // bytes. Stray continuation bytes count as one character each, and min stops a cut-off
    // sequence at the end of the text.
    std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    i = std::min(text.size(), i + len);
    ++seen;
  }
  return text.substr(0, i);
}

void print_structure(const Metadata& m) {
  print_line("\n=== Database Structure ===");
  for (const auto& [cid, c] : m.connections) {
    print_line("");
    print_line(fmt::format("Connection: {} (ID: {})", c.name, c.id));
    for (const std::string& sid : c.schema_ids) {
      const Schema* s = m.schemas.find(sid);
      // Schema ids missing from the schema map are skipped rather than printed.
      if (s == nullptr) continue;
      print_line(fmt::format("  Schema: {} (ID: {})", s->name, s->id));
      print_line(fmt::format("    Tables: {} tables", s->table_ids.size()));
    }
  }
}

void show_template(const std::string& template_file) {
  print_line("Viewing template: " + template_file);
  // A template that is missing or not a regular file gets only the "Viewing" line.
  if (!is_file(template_file)) return;
  print_line("Template content (first 300 chars):");
  print_line(first_characters(read_file(template_file), 300) + "...");
}

void convert(const ConverterSettings& settings, ConversionRun& run) {
  fs::create_directories(settings.output_dir);
  // parse_xml fills run.stats and export_as_yaml adds to it. Any exception leaves here, and
  // run_converter records it.
  Metadata metadata = parse_xml(settings.xml_path, run.stats);
  print_structure(metadata);
  print_line("\nExporting to YAML files...");
  ExportSettings export_settings;
  export_settings.output_dir = settings.output_dir;
  export_settings.template_file = settings.template_file;
  export_settings.include_targets = settings.include_targets;
  export_settings.forced_schemas = settings.forced_schemas;
  std::size_t exported = export_as_yaml(metadata, export_settings, run.stats);
  print_line(fmt::format("Done! {} YAML files created in {}/", exported, absolute_path(settings.output_dir)));
  print_line("These files match the structure needed for table-list-template.yaml in quorvia-bootstrapper.");
  show_template(settings.template_file);
}

}  // namespace

std::optional<ConverterArguments> parse_converter_arguments(const std::vector<std::string>& args) {
  CLI::App app{"Convert a DBMoto metadata XML export into tables-list YAML files.", kProgram};
  std::string xml_path, output_dir, template_file, forced_schemas;
  bool include_targets = true;
  app.add_option("xml_path", xml_path)->required();
  CLI::Option* output_option = app.add_option("--output-dir", output_dir);
  CLI::Option* template_option = app.add_option("--template", template_file);
  CLI::Option* targets_flag = app.add_flag("--include-targets,!--no-include-targets", include_targets);
  CLI::Option* forced_option = app.add_option("--force-schemas", forced_schemas);
  // The option pointers' counts show which options were actually given. Options not given stay
  // nullopt, so the environment and defaults can decide later.
  if (parse_command_line(app, args) == CommandLine::HelpRequested) return std::nullopt;
  ConverterArguments parsed;
  parsed.xml_path = xml_path;
  if (output_option->count() > 0) parsed.output_dir = output_dir;
  if (template_option->count() > 0) parsed.template_file = template_file;
  if (targets_flag->count() > 0) parsed.include_targets = include_targets;
  if (forced_option->count() > 0) parsed.forced_schemas = forced_schemas;
  return parsed;
}

ConverterSettings resolve_converter_settings(const ConverterArguments& args, const std::string& program_dir) {
  ConverterSettings s;
  // Only the command-line path gets "~" expanded; a non-empty XML_PATH replaces it as written.
  std::string cli_path = args.xml_path ? expand_home(*args.xml_path) : std::string();
  s.xml_path = env_value("XML_PATH").value_or(cli_path);
  s.output_dir = env_value("OUTPUT_DIR").value_or(args.output_dir.value_or("schemas_yaml"));
  s.template_file = env_value("TEMPLATE_PATH")
                        .value_or(args.template_file.value_or(
                            (fs::path(program_dir) / "table-list-template-basic.yaml").string()));
  if (auto flag = get_env("INCLUDE_TARGETS")) {
    // Any INCLUDE_TARGETS value other than "true" in any case, including "" or "1", turns target
    // export off.
    s.include_targets = to_lower(*flag) == "true";
  } else {
    s.include_targets = args.include_targets.value_or(true);
  }
  s.forced_schemas = env_value("FORCE_SCHEMAS").value_or(args.forced_schemas.value_or(""));
  return s;
}

int run_converter(int argc, char** argv) {
  ConversionRun run;
  run.start_time = std::chrono::system_clock::now();

  ConverterArguments args;
  // With only the program name, nothing is converted, yet a report with empty stats is still
  // written, and the exit status is 0.
  bool convert_anything = argc > 1;
  if (convert_anything) {
    std::vector<std::string> list(argv + 1, argv + argc);
    try {
      auto parsed = parse_converter_arguments(list);
      if (!parsed) {
        // A help request prints the usage and help texts and exits with 0, without writing a
        // report.
        std::printf("%s\n%s\n", kUsage, kHelp);
        return 0;
      }
      args = *parsed;
    } catch (const UsageError& e) {
      // The helper's return value becomes the exit status; no report is written.
      return report_usage_error(kUsage, kProgram, e.what());
    }
  }
  ConverterSettings settings = resolve_converter_settings(args, installation_root());
  run.output_dir = settings.output_dir;
  run.template_file = settings.template_file;
  run.include_targets = settings.include_targets;
  run.forced_schemas = settings.forced_schemas;

  if (convert_anything) {
    // Reached when XML_PATH is unset or empty and the positional argument was given as an empty
    // string.
    if (settings.xml_path.empty()) {
      print_line("ERROR: XML file path is required when running as CLI script");
      print_line(kUsage);
      return 1;
    }
    // Set before converting, so the report names the source even when the conversion fails.
    run.stats.xml_path = settings.xml_path;
    try {
      convert(settings, run);
    } catch (const std::exception& e) {
      run.errors.push_back(std::string("Fatal error during conversion: ") + e.what());
      print_line(std::string("ERROR: ") + e.what());
    }
  }

  run.end_time = std::chrono::system_clock::now();
  try {
    write_conversion_report(run);
  } catch (const std::exception& e) {
    print_line(std::string("ERROR: could not write the conversion report: ") + e.what());
    // A report that cannot be written makes the status 1, even after a successful conversion.
    return 1;
  }
  return run.errors.empty() ? 0 : 1;
}

}  // namespace qv::dbmoto
