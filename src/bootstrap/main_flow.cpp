// The main flow of a bootstrap run, after start-up.
#include <fmt/format.h>

#include "bootstrap/agents_setup.h"
#include "bootstrap/authentication.h"
#include "bootstrap/banner.h"
#include "bootstrap/bootstrap_error.h"
#include "bootstrap/bootstrapper.h"
#include "bootstrap/catch_phrases.h"
#include "bootstrap/config_file.h"
#include "bootstrap/config_values.h"
#include "bootstrap/entity_creation.h"
#include "bootstrap/kinds.h"
#include "bootstrap/pipeline_start.h"
#include "bootstrap/readiness.h"
#include "config/config_loader.h"
#include "core/text.h"
#include "hub/pipelines_api.h"
#include "log/log.h"

namespace qv {
namespace {

// Absent values print as "None" in the type-hints log line.
std::string shown(const std::optional<std::string>& v) { return v ? *v : "None"; }

// Renders the pairs for the log as a bracketed list: pairs (sales, dw) and (crm, crm2) give
// "[('sales', 'dw'), ('crm', 'crm2')]".
std::string pairs_text(const std::vector<SchemaPair>& pairs) {
  std::vector<std::string> parts;
  for (const auto& p : pairs) parts.push_back("('" + p.source + "', '" + p.target + "')");
  return "[" + join(parts, ", ") + "]";
}

// The schema pairs of the tables-list, and the kinds with its hints applied.
std::vector<SchemaPair> read_schema_pairs(const BootstrapSettings& s, std::optional<std::string>& source,
                                          std::optional<std::string>& target) {
  log_info("Attempting to extract schemas from YAML file: " + s.table_list_yaml);
  const auto pairs = extract_all_schemas_from_yaml(s.table_list_yaml);
  // With no pairs, the type hints are never read, so `source` and `target` keep the values they
  // came in with.
  if (pairs.empty()) {
    log_warning("No schemas found in YAML file. Entity creation will be skipped.");
    return pairs;
  }
  log_info(fmt::format("Schema extraction successful. {} schema pair(s) found: {}", pairs.size(), pairs_text(pairs)));
  const SchemaTypeHints hints = extract_schema_types_from_yaml(s.table_list_yaml);
  // A hint replaces the caller's type only when it is present and non-empty; otherwise the type
  // from the run's settings stays.
  if (hints.source_type && !hints.source_type->empty()) source = hints.source_type;
  if (hints.target_type && !hints.target_type->empty()) target = hints.target_type;
  log_info(fmt::format("YAML type hints: sourceType={}, targetType={}", shown(hints.source_type),
                       shown(hints.target_type)));
  return pairs;
}

Json load_configuration(const BootstrapSettings& s) {
  try {
    Json config = load_bootstrap_config(s.file_conf_path);
    log_info("Loaded configuration from " + s.file_conf_path);
    return config;
  } catch (const std::exception& e) {
    // fail_run makes the load error the run's failure, so the main flow goes no further without a
    // configuration.
    fail_run(std::string("Failed to load configuration: ") + e.what());
  }
}

// The name comes from the command-line option first, then from the configuration's "pipelineName",
// and an empty value at either level falls through: "etl" gives ("etl", "Pipeline etl").
std::pair<std::string, std::string> pipeline_naming(const BootstrapOptions& options, const Json& config) {
  if (options.pipeline_name && !options.pipeline_name->empty())
    return {*options.pipeline_name, "Pipeline " + *options.pipeline_name};
  const std::string configured = config_text(config, "pipelineName");
  if (!configured.empty()) {
    log_info("Using pipeline name from configuration: " + configured);
    return {configured, "Pipeline " + configured};
  }
  // These are two separate draws, so the random description need not match the random name.
  return {random_catch_phrase(), random_catch_phrase()};
}

std::string create_the_pipeline(const HubSession& hub, const std::string& name, const std::string& description) {
  const std::string id = created_pipeline_id(create_pipeline(hub, name, description));
  // An answer without a pipeline id ends the run, since every later step needs that id.
  if (id.empty()) fail_run("Failed to create pipeline");
  return id;
}

// The order is: mark the pipeline configured, wait entity_start_timeout seconds, start the entity
// syncs, apply the audit settings, and only then log success and complete the lock file; an
// exception from any step ends the run through fail_run instead.
void complete_pipeline(const BootstrapRun& run, const std::string& pipeline_id, const std::string& name,
                       const std::string& token) {
  try {
    mark_pipeline_configured(run.hub(token), pipeline_id, name);
    pause_for(run.settings.entity_start_timeout);
    // Entities that fail to start are only counted and logged inside this call; the returned count
    // is not checked here, so the run goes on to the audit step.
    start_entity_syncs(run, pipeline_id, token);
    apply_audit_settings(run, pipeline_id, token);
    log_success("Pipeline " + pipeline_id + " successfully configured and started");
    lockfile_complete();
  } catch (const std::exception& e) {
    fail_run(std::string("Error: ") + e.what());
  }
}

}  // namespace

void run_main_flow(BootstrapRun& run, const BootstrapOptions& options) {
  const BootstrapSettings& s = run.settings;
  for (const char* line : kBootstrapperBanner) log_info(line);
  log_info("Starting Quorvia Bootstrapper module in STANDARD mode...");

  // The types start from the settings; read_schema_pairs may replace them with YAML hints before
  // resolve_kinds merges in the configuration.
  std::optional<std::string> source = s.source_type, target = s.target_type;
  const auto pairs = read_schema_pairs(s, source, target);
  const Json config = load_configuration(s);
  const SchemaKinds kinds = resolve_kinds(source, target, config);
  log_info(fmt::format("Using source_type={}, target_type={} (env/YAML/agents.json)", kinds.source_type,
                       kinds.target_type));

  // Every hub call after this goes through the session built from the token this call returns.
  const std::string token = obtain_token(run, run.token, true);
  const HubSession hub = run.hub(token);
  const auto [name, description] = pipeline_naming(options, config);
  const std::string pipeline_id = create_the_pipeline(hub, name, description);

  // Agents come first because credentials, agent specifics and entities are all sent for the agent
  // list this call returns; registration is verified only after all three.
  const auto agents = add_configured_agents(hub, pipeline_id, config);
  const CertificateFolders folders{configuration_folder(s), s.working_folder, s.home};
  configure_agent_credentials(hub, pipeline_id, agents, folders);
  configure_agent_specifics(hub, pipeline_id, agents);
  send_configured_entities(hub, pipeline_id, agents);
  verify_registered_agents(hub, pipeline_id);

  // Entities are created only once the agents are registered; an empty pairs list is passed on as
  // it is.
  create_entities_for_pairs(run, pipeline_id, pairs, kinds, token);
  complete_pipeline(run, pipeline_id, name, token);
}

}  // namespace qv
