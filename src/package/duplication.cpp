/*
 * Duplicates a pipeline in stages: read the original agents, export and parse the original
 * document, build a config with the new name and two copied agents, import it to create the new
 * pipeline, optionally clone entities and functions, then mark the copy configured. Checkpoints
 * between stages throw DuplicateCancelledError, which each stage passes on unchanged, while other
 * failures become DuplicationError with a stage prefix. Clone failures are thrown only after the
 * new pipeline exists and has been marked.
 */
#include "package/duplication.h"

#include "core/text.h"
#include "hub/pipelines_api.h"
#include "log/log.h"
#include "package/duplication_agents.h"
#include "package/duplication_functions.h"
#include "package/pipeline_config_import.h"
#include "package/pipeline_yaml.h"
#include "package/template_export.h"
#include "yaml/yaml.h"

namespace qv::package {

// agentsAvailable, deployedAgents and entityCloneErrors are fixed values; clone errors reach the
// caller only in the thrown message.
Json DuplicatePipelineResponse::to_json() const {
  return Json{{"originalPipelineId", original_pipeline_id},
              {"newPipelineId", new_pipeline_id},
              {"newPipelineName", new_pipeline_name},
              {"agentsAvailable", true},
              {"deployedAgents", Json::array()},
              {"sourceAgent", {{"type", source_agent_type}, {"tag", source_agent_tag}}},
              {"targetAgent", {{"type", target_agent_type}, {"tag", target_agent_tag}}},
              {"entityCloneStatus", entity_clone_status},
              {"entityCloneErrors", nullptr}};
}

// An empty checker never cancels.
void cancellation_point(const CancelChecker& cancelled) {
  if (cancelled && cancelled()) {
    log_info("Duplicate pipeline request cancelled by user");
    throw DuplicateCancelledError();
  }
}

namespace {

// Runs one stage; a failure other than a cancellation becomes `prefix` + text.
template <typename F>
auto duplication_stage(const std::string& prefix, F&& work) -> decltype(work()) {
  try {
    return work();
  } catch (const DuplicateCancelledError&) {
    throw;
  } catch (const std::exception& e) {
    // Only failures derived from std::exception are wrapped; anything else propagates as thrown.
    throw DuplicationError(prefix + e.what());
  }
}

Json original_document(const DuplicationContext& context, const std::string& pipeline_id) {
  // Exported with schedules and global config but without secrets, then parsed back for entity
  // cloning.
  const std::string text = duplication_stage("Failed to export pipeline configuration: ", [&] {
    PipelineYamlOptions options;
    options.skip_schedules = false;
    options.include_secrets = false;
    options.include_global_config = true;
    return export_pipeline_yaml(export_sources(context.hub, context.scheduler_token), pipeline_id, options);
  });
  return duplication_stage("Failed to parse pipeline configuration: ", [&] { return yaml_load(text); });
}

Json copy_agent_entry(const DuplicationContext& context, const std::string& pipeline_id, const Json& original,
                   const CopyAgentSettings& settings) {
  // Credentials are fetched before the password check, so a fetch failure surfaces first, and
  // unwrapped, even when the password is missing.
  const Json credentials = _fetch_agent_credentials(context.hub, pipeline_id, original);
  // For example, an empty target password gives "Target agent password is required to duplicate
  // the pipeline."
  if (settings.password.empty())
    throw DuplicationError((settings.side == "source" ? "Source" : "Target") +
                           std::string(" agent password is required to duplicate the pipeline."));
  return copy_agent_payload(original, credentials, settings);
}

void mark_copy_configured(const DuplicationContext& context, const std::string& new_id, const std::string& name) {
  try {
    // A failure is only logged; the copy already exists either way.
    mark_pipeline_configured(context.hub, new_id, name);
  } catch (const std::exception& e) {
    log_warning("Failed to mark pipeline " + new_id + " as configuration completed: " + e.what());
  }
}

}  // namespace

DuplicatePipelineResponse duplicate_pipeline(const DuplicationContext& context, const std::string& pipeline_id,
                                             const DuplicatePipelineRequest& request) {
  const auto checkpoint = [&] { cancellation_point(context.cancelled); };
  checkpoint();
  const OriginalAgents originals = duplication_stage("Failed to retrieve pipeline agent configuration: ", [&] {
    OriginalAgents read = read_original_agents(context.hub, pipeline_id);
    checkpoint();
    return read;
  });
  DuplicatePipelineResponse out;
  out.original_pipeline_id = pipeline_id;
  // For example, original "Orders" with no requested name gives "Orders (copy)".
  out.new_pipeline_name = request.new_pipeline_name && !request.new_pipeline_name->empty()
                              ? *request.new_pipeline_name : originals.pipeline_name + " (copy)";
  // Agent types come from the originals, while tags come from the request.
  out.source_agent_type = text_of(originals.source["agentType"]);
  out.target_agent_type = text_of(originals.target["agentType"]);
  out.source_agent_tag = request.source_agent_tag;
  out.target_agent_tag = request.target_agent_tag;
  log_info("Starting pipeline duplication: " + originals.pipeline_name + " -> " + out.new_pipeline_name);
  checkpoint();

  const Json document = original_document(context, pipeline_id);
  checkpoint();
  Json config{{"pipelineName", out.new_pipeline_name}, {"agents", Json::array()}};
  config["agents"].push_back(copy_agent_entry(context, pipeline_id, originals.source,
      {"source", request.source_agent_tag, request.source_agent_password, request.source_host, request.source_port}));
  config["agents"].push_back(copy_agent_entry(context, pipeline_id, originals.target,
      {"target", request.target_agent_tag, request.target_agent_password, request.target_host, request.target_port}));
  checkpoint();
  // From here on the new pipeline exists, and nothing below removes it when a later step fails.
  out.new_pipeline_id = duplication_stage("Failed to create duplicated pipeline: ", [&] {
    return import_pipeline_config_only(context.hub, config).pipeline_id;
  });

  log_info(std::string("clone_entities parameter value: ") + (request.clone_entities ? "True" : "False"));
  // The status stays "skipped" unless cloning is requested.
  EntityCloneOutcome clone{"skipped", {}};
  if (request.clone_entities) {
    try {
      clone = clone_entities_from_document(document, out.new_pipeline_id, request.schemas, context.run_entities,
                                           checkpoint);
      // Functions are cloned only after the entities succeed; a failure in either sets the status
      // to failed.
      clone_functions(context.hub, pipeline_id, out.new_pipeline_id);
    } catch (const DuplicateCancelledError&) {
      throw;
    } catch (const std::exception& e) {
      clone.status = "failed";
      clone.errors.push_back(e.what());
    }
  }
  out.entity_clone_status = clone.status;
  // Marked configured even when cloning failed, before that failure is thrown.
  mark_copy_configured(context, out.new_pipeline_id, out.new_pipeline_name);
  log_info("Successfully duplicated pipeline " + pipeline_id + " to " + out.new_pipeline_name + " (" +
           out.new_pipeline_id + ")");
  if (clone.status == "failed") {
    const std::string message =
        clone.errors.empty() ? "Entity cloning failed" : "Entity cloning failed: " + join(clone.errors, "; ");
    log_error(message);
    throw DuplicationError(message);
  }
  return out;
}

}  // namespace qv::package
