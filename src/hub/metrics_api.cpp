/*
 * Reads metrics from the hub with GET requests through fetch_vantor. The pipeline, agent and
 * entity paths all start with /metrics/ and the percent-encoded pipeline id, and the agent and
 * entity paths add one more encoded id segment.
 */
#include "hub/metrics_api.h"

#include "core/text.h"

namespace qv {
namespace {

std::string metrics_path(const std::string& pipeline_id) { return "/metrics/" + url_encode_segment(pipeline_id); }

}  // namespace

Json get_global_metrics(const HubSession& hub) { return fetch_vantor(hub, "/metrics"); }

Json get_pipeline_metrics(const HubSession& hub, const std::string& pipeline_id) {
  return fetch_vantor(hub, metrics_path(pipeline_id));
}

Json get_agent_metrics(const HubSession& hub, const std::string& pipeline_id, const std::string& agent_id) {
  return fetch_vantor(hub, metrics_path(pipeline_id) + "/agents/" + url_encode_segment(agent_id));
}

Json get_entity_metrics(const HubSession& hub, const std::string& pipeline_id, const std::string& entity_id) {
  return fetch_vantor(hub, metrics_path(pipeline_id) + "/entities/" + url_encode_segment(entity_id));
}

}  // namespace qv
