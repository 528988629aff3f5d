/*
 * Builds the conversion report from a ConversionRun and its ConversionStats. Fixed sections are
 * added line by line, in order, and joined with a newline after each. write_conversion_report
 * creates the output folder, writes the text to "conversion_report.txt" and prints its absolute
 * path. Missing times and empty texts print as "N/A". The WARNINGS and ERRORS sections appear only
 * when they have entries.
 */
#include "dbmoto/conversion_report.h"

#include <fmt/format.h>

#include <ctime>
#include <filesystem>

#include "core/text.h"
#include "log/log.h"

namespace qv::dbmoto {
namespace {

namespace fs = std::filesystem;

// Section frames are 80 characters wide: "=" around the title and the end, "-" under each heading.
const std::string kRule(80, '=');
const std::string kDashes(80, '-');

// Formats in local time as "YYYY-MM-DD HH:MM:SS"; an unset time prints "N/A".
std::string time_text(const std::optional<std::chrono::system_clock::time_point>& t) {
  if (!t) return "N/A";
  std::time_t tt = std::chrono::system_clock::to_time_t(*t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

std::string or_na(const std::string& value) { return value.empty() ? "N/A" : value; }

}  // namespace

std::string absolute_path(const std::string& path) {
  // An empty path means the working directory. lexically_normal folds "." and "..", so "a/../b"
  // becomes "<cwd>/b". It can also leave a trailing "/", as for "<cwd>/.", which the loop strips
  // while keeping a lone "/".
  std::string p = fs::absolute(fs::path(path.empty() ? "." : path)).lexically_normal().string();
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

std::string conversion_report_text(const ConversionRun& run) {
  const ConversionStats& s = run.stats;
  std::vector<std::string> lines;
  auto add = [&](std::string line) { lines.push_back(std::move(line)); };

  add(kRule);
  add("DbMoto to Quorvia YAML Conversion Report");
  add(kRule);
  add("");

  add("CONVERSION METADATA");
  add(kDashes);
  add("Source XML File: " + or_na(s.xml_path));
  add("Output Directory: " + absolute_path(run.output_dir));
  add("Template File: " + run.template_file);
  add("Start Time: " + time_text(run.start_time));
  add("End Time: " + time_text(run.end_time));
  // A duration is printed only when both times are set, shown in seconds to two decimals.
  if (run.start_time && run.end_time) {
    double seconds = std::chrono::duration<double>(*run.end_time - *run.start_time).count();
    add(fmt::format("Duration: {:.2f} seconds", seconds));
  } else {
    add("Duration: N/A");
  }
  add(std::string("Include Targets: ") + (run.include_targets ? "True" : "False"));
  if (!run.forced_schemas.empty()) add("Forced Schema Mappings: " + run.forced_schemas);
  add("");

  add("DATABASE STRUCTURE SUMMARY");
  add(kDashes);
  add(fmt::format("Total Connections: {}", s.total_connections));
  add(fmt::format("  - Source Connections: {}", s.source_connections));
  add(fmt::format("  - Target Connections: {}", s.target_connections));
  add(fmt::format("Total Schemas: {}", s.schemas));
  add(fmt::format("Total Tables: {}", s.tables));
  add(fmt::format("  - Tables with Fields: {}", s.tables_with_fields));
  add(fmt::format("  - Tables with Primary Keys: {}", s.tables_with_primary_keys));
  add(fmt::format("Total Fields: {}", s.fields));
  add(fmt::format("Total Primary Keys: {}", s.primary_keys));
  add("");

  add("CONNECTION DETAILS");
  add(kDashes);
  if (s.connection_details.empty()) {
    add("No connection metadata recorded.");
    add("");
  }
  for (const ConnectionDetail& c : s.connection_details) {
    add(fmt::format("{}: {} (ID: {})", c.role, c.name, c.id));
    add("  Database Type: " + or_na(c.database_type));
    add("  Data Source Name: " + or_na(c.data_source_name));
    add("  Connection Type: " + or_na(c.connection_type));
    add("  DB Version: " + or_na(c.dbms_version));
    add("");
  }

  add("REPLICATION CONFIGURATION");
  add(kDashes);
  add(fmt::format("Groups: {}", s.groups));
  add(fmt::format("Chains: {}", s.chains));
  add(fmt::format("Replications: {}", s.replications));
  add(fmt::format("Schema Mappings (Source -> Target): {}", s.schema_mappings));
  add("");

  add("EXPORT RESULTS");
  add(kDashes);
  add(fmt::format("YAML Files Exported: {}", s.yaml_files_exported));
  add(fmt::format("Tables Exported: {}", s.tables_exported));
  // The share of tables that had fields and were exported: 45 of 50 gives "90.00%". With no such
  // tables it shows 0.00 instead of dividing by zero.
  double rate = s.tables_with_fields == 0 ? 0.0
                                          : static_cast<double>(s.tables_exported) /
                                                static_cast<double>(s.tables_with_fields) * 100.0;
  add(fmt::format("Export Success Rate: {:.2f}%", rate));
  add("");

  if (!s.warnings.empty()) {
    add("WARNINGS");
    add(kDashes);
    // Warnings come from the stats and errors from the run; both lists are numbered from 1.
    for (std::size_t i = 0; i < s.warnings.size(); ++i) add(fmt::format("{}. {}", i + 1, s.warnings[i]));
    add("");
  }

  if (!run.errors.empty()) {
    add("ERRORS");
    add(kDashes);
    for (std::size_t i = 0; i < run.errors.size(); ++i) add(fmt::format("{}. {}", i + 1, run.errors[i]));
    add("");
  }

  add("SUMMARY");
  add(kDashes);
  // Warnings do not affect the status; any entry in run.errors does.
  if (run.errors.empty()) {
    add("Status: COMPLETED SUCCESSFULLY");
  } else {
    add(fmt::format("Status: COMPLETED WITH ERRORS ({} errors)", run.errors.size()));
  }
  add("");
  add(fmt::format("Generated {} YAML configuration files", s.yaml_files_exported));
  add(fmt::format("containing {} table definitions", s.tables_exported));
  add("ready for use with quorvia-bootstrapper.");
  add("");
  add(kRule);
  add("End of Report");
  add(kRule);

  std::string text;
  // Every line, including the last, ends with "\n".
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

std::string write_conversion_report(const ConversionRun& run) {
  // An empty output folder means the working directory; the report path is then just
  // "conversion_report.txt".
  fs::create_directories(run.output_dir.empty() ? "." : run.output_dir);
  std::string path = (fs::path(run.output_dir) / "conversion_report.txt").string();
  write_file(path, conversion_report_text(run));
  print_line("\nConversion report written to: " + absolute_path(path));
  return path;
}

}  // namespace qv::dbmoto
