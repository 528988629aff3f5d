// Pipeline duplication inside one hub: a new pipeline with agents of the
// original's types under new tags and passwords (host and port optionally
// overridden), the original's entities recreated from its exported document
// (optionally redirected to other schemas), and its mapping functions
// compiled and linked again. Cancellation is asked between steps. The
// function runs sequentially on the caller's thread and keeps no state of
// its own, so concurrent calls are safe as far as the hub allows; the web
// application lets one run at a time.
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "core/errors.h"
#include "core/json.h"
#include "hub/hub_session.h"
#include "package/duplication_entities.h"

namespace qv::package {

// The operator asked for the duplication to stop; raised at the next
// cancellation point.
struct DuplicateCancelledError : Error {
  DuplicateCancelledError() : Error("Duplicate pipeline cancelled by user") {}
};

// A stage of the duplication failed; the message names the stage.
struct DuplicationError : Error {
  using Error::Error;
};

struct DuplicatePipelineRequest {
  std::optional<std::string> new_pipeline_name;
  std::string source_agent_tag;
  std::string target_agent_tag;
  std::string source_agent_password;
  std::string target_agent_password;
  bool clone_entities = true;
  std::optional<std::string> source_host;
  std::optional<std::string> target_host;
  std::optional<int> source_port;  // 0 keeps the original port
  std::optional<int> target_port;
  SchemaOverride schemas;
};

struct DuplicatePipelineResponse {
  std::string original_pipeline_id;
  std::string new_pipeline_id;
  std::string new_pipeline_name;
  std::string source_agent_type;
  std::string target_agent_type;
  std::string source_agent_tag;
  std::string target_agent_tag;
  std::string entity_clone_status = "skipped";  // "completed", "empty"

  // The answer of the duplicate route: originalPipelineId, newPipelineId,
  // newPipelineName, agentsAvailable, deployedAgents, sourceAgent,
  // targetAgent, entityCloneStatus, entityCloneErrors.
  Json to_json() const;
};

// Asked at each cancellation point; true ends the duplication.
using CancelChecker = std::function<bool()>;

// Raises DuplicateCancelledError (logged) when the checker says so.
void cancellation_point(const CancelChecker& cancelled);

struct DuplicationContext {
  HubSession hub;
  std::optional<std::string> scheduler_token;
  CancelChecker cancelled;
  EntityCloneRunner run_entities;  // one entity-creation run per schema pair
};

// Throws DuplicateCancelledError, DuplicationError (stage messages), or
// DuplicationError("Entity cloning failed: ...") after the copy was marked
// configured.
DuplicatePipelineResponse duplicate_pipeline(const DuplicationContext& context, const std::string& pipeline_id,
                                             const DuplicatePipelineRequest& request);

}  // namespace qv::package
