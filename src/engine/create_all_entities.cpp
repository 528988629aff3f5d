// The engine's entry: reads the configuration and the pipeline's agents,
// discovers the source schema, runs the driver and records the outcome.
#include "engine/create_all_entities.h"

#include <filesystem>
#include <fmt/format.h>

#include "config/config_loader.h"
#include "hub/discovery_api.h"
#include "core/errors.h"
#include "core/secrets.h"
#include "core/text.h"
#include "engine/column_shaping.h"
#include "log/log.h"

namespace qv {
namespace {

// A failure the entry reports at once (failure line and marker) before it
// is handled like every other error.
struct ReportedFailure : Error {
  using Error::Error;
};

// Logs the failure line and writes the failure marker before throwing, so the message is recorded
// even when a caller with skip_errors later turns the error into a result map.
[[noreturn]] void fail(const std::string& message) {
  log_failure(message);
  lockfile_failure();
  throw ReportedFailure(message);
}

// A missing agent prints as "None", so failure messages stay readable when the source or target
// agent was never found; otherwise the agent's masked JSON text is printed.
std::string agent_text(const Json& agent) { return agent.is_null() ? "None" : masked_json_text(agent); }

// Prefers "agentId" and falls back to "id" when "agentId" is absent or its text is empty; a
// non-object agent yields "", which the caller treats as a missing ID.
std::string agent_id_of(const Json& agent) {
  if (!agent.is_object()) return "";
  std::string id = agent.contains("agentId") ? scalar_text(agent["agentId"]) : "";
  if (id.empty() && agent.contains("id")) id = scalar_text(agent["id"]);
  return id;
}

// Only a present, non-null "agentTag" gives a value; otherwise the request's tag stays unset.
std::optional<std::string> agent_tag_of(const Json& agent) {
  if (agent.is_object() && agent.contains("agentTag") && !agent["agentTag"].is_null())
    return scalar_text(agent["agentTag"]);
  return std::nullopt;
}

}  // namespace

// Without a file, the configuration stays null and the path stays empty, which later lookups treat
// as "no document".
EngineDocument load_engine_document(const std::optional<std::string>& yaml_file) {
  EngineDocument document;
  document.path = yaml_file;
  if (yaml_file) document.configuration = load_yaml_config(*yaml_file);
  return document;
}

// An explicit udf_path always wins, and without a document path the setting is returned as is
// (possibly empty); e.g. with no udf_path, a document at relative "conf/p.yaml" and working
// directory "/w", the result is "/w/conf". The error_code overloads keep a filesystem failure from
// throwing; that case returns the empty setting instead.
std::string function_source_folder(const EngineSettings& settings, const EngineDocument& document) {
  if (!settings.udf_path.empty() || !document.path) return settings.udf_path;
  std::error_code ec;
  const auto dir = std::filesystem::absolute(std::filesystem::path(*document.path), ec).parent_path();
  if (ec || !std::filesystem::is_directory(dir, ec)) return settings.udf_path;
  log_info("UDF_PATH not set; falling back to YAML directory: " + dir.string());
  return dir.string();
}

Json create_all_entities_main(const EngineSettings& settings, const std::string& pipeline_id,
                              const std::string& source_schema, const std::string& target_schema,
                              const std::string& source_type, const std::string& target_type,
                              const EngineDocument& document, bool skip_errors, int chunk_size) {
  log_info("Starting entity creation for pipeline " + pipeline_id);
  const HubSession& hub = settings.hub;
  Json result;
  try {
    const std::string udf_folder = function_source_folder(settings, document);
    // The returned configuration is not used here; the call comes before agents are read.
    get_pipeline_config(hub, pipeline_id);
    const Json agents = get_pipeline_agents(hub, pipeline_id);
    // A non-array answer counts as zero agents, so exactly two agents are required; e.g. three
    // agents fail with "Expected 2 agents, found 3".
    const size_t agent_count = agents.is_array() ? agents.size() : 0;
    if (agent_count != 2) fail(fmt::format("Expected 2 agents, found {}", agent_count));

    Json source_agent, target_agent;
    // Non-object entries and other agent types are skipped, and the first SOURCE and first TARGET
    // win; two SOURCE agents leave the target null and fail below.
    for (const auto& agent : agents) {
      if (!agent.is_object()) continue;
      const std::string kind = agent.contains("agentType") ? scalar_text(agent["agentType"]) : "";
      if (kind == "SOURCE" && source_agent.is_null()) source_agent = agent;
      if (kind == "TARGET" && target_agent.is_null()) target_agent = agent;
    }
    if (source_agent.is_null() || target_agent.is_null())
      fail(fmt::format("Could not find required agents. Source ({}): {}, Target ({}): {}", source_type,
                       agent_text(source_agent), target_type, agent_text(target_agent)));

    const std::string source_agent_id = agent_id_of(source_agent);
    const std::string target_agent_id = agent_id_of(target_agent);
    if (source_agent_id.empty() || target_agent_id.empty())
      fail(fmt::format("Agents missing IDs. Source ID: {}, Target ID: {}. Source agent: {}, Target agent: {}",
                       source_agent_id.empty() ? "None" : source_agent_id,
                       target_agent_id.empty() ? "None" : target_agent_id, agent_text(source_agent),
                       agent_text(target_agent)));
    log_info(fmt::format("Using source agent ID: {}, target agent ID: {}", source_agent_id, target_agent_id));

    // Only the source schema's tables are read here; a non-array or empty answer ends the call.
    Json tables = get_agent_tables(hub, pipeline_id, source_agent_id, source_schema);
    if (!tables.is_array() || tables.empty()) fail("No tables found in schema " + source_schema);
    log_info(fmt::format("Found {} tables in schema {}", tables.size(), source_schema));
    count(settings.progress, &RunProgress::tables_found, static_cast<int>(tables.size()));

    CreateEntitiesRequest request;
    request.hub = hub;
    request.pipeline_id = pipeline_id;
    request.source_schema = source_schema;
    request.target_schema = target_schema;
    request.tables = std::move(tables);
    request.source_agent_id = source_agent_id;
    request.target_agent_id = target_agent_id;
    request.source_type = source_type;
    request.target_type = target_type;
    request.configuration = document.configuration;
    request.skip_errors = skip_errors;
    request.chunk_size = chunk_size;
    request.source_agent_tag = agent_tag_of(source_agent);
    request.target_agent_tag = agent_tag_of(target_agent);
    request.scheduler_token = settings.scheduler_token;
    request.create_tables = settings.create_tables;
    request.enable_scheduling = settings.enable_scheduling;
    request.udf_path = udf_folder;
    request.workspace_root = settings.workspace_root;
    request.progress = settings.progress;
    request.stop = settings.stop;
    request.scheduler = settings.scheduler;
    request.max_logical_partitions = settings.max_logical_partitions;
    request.hub_concurrency = settings.hub_concurrency;
    request.plan = settings.plan;
    request.send_only = settings.send_only;
    // request.hub is a copy, so plan mode makes only this request's session read-only and leaves
    // settings.hub unchanged.
    if (request.plan) request.hub.read_only = true;
    result = create_entities(request).to_json();
  } catch (const RunStopped&) {
    // This handler must stay before the std::exception one: handlers are tried in order, so this
    // order keeps a stop from being turned into a result map by skip_errors.
    lockfile_failure();
    throw;  // skipping errors never skips the operator's stop; the caller logs it
  } catch (const std::exception& e) {
    // Every other failure, including those thrown by fail, is logged and marked; with skip_errors
    // it becomes {"success": false, "error": text} instead of propagating.
    log_failure(std::string("Error: ") + e.what());
    lockfile_failure();
    if (!skip_errors) throw;
    log_warning("Skipping error due to skip_errors=True");
    // Skipping covers the tables and chunks the driver passes over; an error
    // that reaches this point ended the call, so the call has failed.
    return Json{{"success", false}, {"error", e.what()}};
  }
  // Reached only when no exception escaped, so the completion marker is never written after a
  // failure marker in the same call.
  log_success("Entity creation completed successfully for pipeline " + pipeline_id);
  lockfile_complete();
  return result;
}

}  // namespace qv
