// Hub calls on pipelines: the list, one pipeline, creation, completion,
// deletion, status reports, the checkpoint reset and the configuration read
// without secrets. (The configuration with secrets is in discovery_api.h.)
// Each answer is returned as the hub sent it; failures propagate as
// VantorRequestError. Thread-safe (stateless).
#pragma once
#include <string>

#include "core/json.h"
#include "hub/hub_session.h"

namespace qv {

// GET /pipelines
Json get_pipelines(const HubSession& hub);
// GET /pipelines sent straight through the client, without the request dump
// and its error lines: a readiness probe (no token) or the check of a saved
// token. Throws HttpError, status 0 when the hub could not be reached or did
// not answer within `timeout_seconds` (0: no limit).
Json probe_pipelines(const HubSession& hub, long timeout_seconds);
// GET /pipelines/{pipeline_id}
Json get_pipeline(const HubSession& hub, const std::string& pipeline_id);
// POST /pipelines {"name", "description", "configurationCompleted": false}
Json create_pipeline(const HubSession& hub, const std::string& name, const std::string& description);
// The id of a created pipeline: pipelineId, else id, else pipeline_id; ""
// when the answer holds none.
std::string created_pipeline_id(const Json& answer);
// PUT /pipelines/{pipeline_id} {"configurationCompleted": true, "name"}
Json mark_pipeline_configured(const HubSession& hub, const std::string& pipeline_id, const std::string& name);
// DELETE /pipelines/{pipeline_id}
Json delete_pipeline(const HubSession& hub, const std::string& pipeline_id);
// GET /pipelines/{pipeline_id}/entities-status
Json get_pipeline_entities_status(const HubSession& hub, const std::string& pipeline_id);
// GET /pipelines/{pipeline_id}/snapshot-status
Json get_pipeline_snapshot_status(const HubSession& hub, const std::string& pipeline_id);
// PATCH /pipelines/{pipeline_id}/checkpoint, no body
Json reset_pipeline_checkpoint(const HubSession& hub, const std::string& pipeline_id);
// GET /pipelines/{pipeline_id}/config, no query (secrets not asked for)
Json get_pipeline_config_without_secrets(const HubSession& hub, const std::string& pipeline_id);

}  // namespace qv
