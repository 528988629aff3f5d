/*
 * Runs create_all_entities once per schema pair, in order, and waits for each child before
 * starting the next. Each command line is built from the run's settings. All children share one
 * environment from child_environment, carrying the run's hub URL and SSL flags. A non-zero exit or
 * an error starting a child is counted and logged but not thrown, so every pair is tried.
 */
#include "bootstrap/entity_creation.h"

#include <filesystem>

#include <fmt/format.h>

#include "bootstrap/child_process.h"
#include "log/log.h"

namespace qv {

std::vector<std::string> entity_creation_command(const BootstrapRun& run, const std::string& pipeline_id,
                                                 const SchemaPair& pair, const SchemaKinds& kinds,
                                                 const std::string& token) {
  // The same token goes to both --token and --horlo-token, and an empty target schema falls back
  // to the source schema name.
  std::vector<std::string> argv = {run.settings.entity_command,
                                   "--pipeline", pipeline_id,
                                   "--source-schema", pair.source,
                                   "--source-type", kinds.source_type,
                                   "--target-type", kinds.target_type,
                                   "--token", token,
                                   "--horlo-token", token,
                                   "--target-schema", pair.target.empty() ? pair.source : pair.target};
  const std::string& yaml = run.settings.table_list_yaml;
  std::error_code ec;
  // An error from exists counts as absence, so --yaml-file is added only when the tables-list is
  // found. This check and its log line repeat for each pair.
  if (std::filesystem::exists(yaml, ec)) {
    log_info("Using TABLE_LIST.yaml: " + yaml);
    argv.push_back("--yaml-file");
    argv.push_back(yaml);
  } else {
    log_warning("TABLE_LIST.yaml not found at " + yaml + ". Proceeding without it.");
  }
  return argv;
}

int create_entities_for_pairs(const BootstrapRun& run, const std::string& pipeline_id,
                              const std::vector<SchemaPair>& pairs, const SchemaKinds& kinds,
                              const std::string& token) {
  // Built once and reused for every pair.
  const auto environment = child_environment(run.settings, run.vantor_url);
  int failed = 0;
  const size_t n = pairs.size();
  for (size_t i = 0; i < n; ++i) {
    const SchemaPair& pair = pairs[i];
    // E.g. the second of three pairs is tagged "[Schema 2/3] ".
    const std::string tag = fmt::format("[Schema {}/{}] ", i + 1, n);
    log_info(fmt::format("{}Starting entity creation for source='{}', target='{}'", tag, pair.source, pair.target));
    std::string outcome;
    try {
      const int status = run_child_process(entity_creation_command(run, pipeline_id, pair, kinds, token), environment);
      if (status == 0) {
        log_success(fmt::format("{}Entity creation completed for source {} -> target {}", tag, pair.source,
                                pair.target.empty() ? pair.source : pair.target));
        // Skips the failure count and log below.
        continue;
      }
      outcome = fmt::format("exit status {}", status);
    } catch (const std::exception& e) {
      outcome = e.what();
    }
    // Reached both for a non-zero exit and for an exception, with outcome holding the reason.
    ++failed;
    log_failure(tag + "Error running entity creation script: " + outcome);
  }
  return failed;
}

}  // namespace qv
