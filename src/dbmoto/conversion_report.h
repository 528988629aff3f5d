// The plain-text report every conversion ends with: settings, what the
// export held, what was written and whether it went well.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "dbmoto/metadata_model.h"

namespace qv::dbmoto {

struct ConversionRun {
  ConversionStats stats;
  std::string output_dir = "schemas_yaml";
  std::string template_file;
  bool include_targets = true;
  std::string forced_schemas;  // shown only when set
  std::optional<std::chrono::system_clock::time_point> start_time;
  std::optional<std::chrono::system_clock::time_point> end_time;
  std::vector<std::string> errors;
};

// The report's text.
std::string conversion_report_text(const ConversionRun& run);

// Writes "conversion_report.txt" into the output folder (created when
// missing), prints where it went and returns its path.
std::string write_conversion_report(const ConversionRun& run);

// The absolute, normalised form of a folder or file path.
std::string absolute_path(const std::string& path);

}  // namespace qv::dbmoto
