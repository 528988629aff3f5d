/*
 * Pipeline requests go through fetch_vantor, and calls on one pipeline build their path with
 * hub_paths::pipeline. probe_pipelines alone calls hub.client->exchange directly, so it can set
 * its own time limit and do its own status and body handling. created_pipeline_id reads the id out
 * of a create_pipeline answer. The create body carries configurationCompleted false, which
 * mark_pipeline_configured later sends as true.
 */
#include "hub/pipelines_api.h"

#include "hub/hub_paths.h"

namespace qv {

Json get_pipelines(const HubSession& hub) { return fetch_vantor(hub, "/pipelines"); }

Json probe_pipelines(const HubSession& hub, long timeout_seconds) {
  if (!hub.client) throw Error("Not connected to a hub");
  RequestOptions options;
  // A probe without a saved token goes out unauthenticated, because an empty token is never set on
  // the options.
  if (!hub.token.empty()) options.token = hub.token;
  options.timeout_seconds = timeout_seconds;
  const HttpAnswer answer = hub.client->exchange("/pipelines", "GET", options);
  // Only statuses of 400 and up raise here; every other answer falls through to the body handling.
  if (answer.status >= 400)
    throw HttpError(http_status_text(answer), static_cast<int>(answer.status), answer.reason, answer.final_url,
                    answer.body);
  // An empty body gives an empty JSON string, unlike scheduler_request, which returns null for
  // one.
  if (answer.body.empty()) return Json("");
  try {
    return parse_json(answer.body);
  } catch (const JsonParseError&) {
    return Json(answer.body);
  }
}

Json get_pipeline(const HubSession& hub, const std::string& pipeline_id) {
  return fetch_vantor(hub, hub_paths::pipeline(pipeline_id));
}

Json create_pipeline(const HubSession& hub, const std::string& name, const std::string& description) {
  RequestOptions options;
  options.body = Json{{"name", name}, {"description", description}, {"configurationCompleted", false}};
  return fetch_vantor(hub, "/pipelines", "POST", options);
}

std::string created_pipeline_id(const Json& answer) {
  if (!answer.is_object()) return {};
  for (const char* key : {"pipelineId", "id", "pipeline_id"}) {
    auto it = answer.find(key);
    // A missing or null key, or one whose text is empty, moves on to the next name. So
    // {"pipelineId": "", "id": 7} gives "7", taken from the number's JSON text.
    if (it == answer.end() || it->is_null()) continue;
    std::string id = it->is_string() ? it->get<std::string>() : to_json_text(*it);
    if (!id.empty()) return id;
  }
  return {};
}

Json mark_pipeline_configured(const HubSession& hub, const std::string& pipeline_id, const std::string& name) {
  RequestOptions options;
  options.body = Json{{"configurationCompleted", true}, {"name", name}};
  return fetch_vantor(hub, hub_paths::pipeline(pipeline_id), "PUT", options);
}

Json delete_pipeline(const HubSession& hub, const std::string& pipeline_id) {
  return fetch_vantor(hub, hub_paths::pipeline(pipeline_id), "DELETE");
}

Json get_pipeline_entities_status(const HubSession& hub, const std::string& pipeline_id) {
  return fetch_vantor(hub, hub_paths::pipeline(pipeline_id) + "/entities-status");
}

Json get_pipeline_snapshot_status(const HubSession& hub, const std::string& pipeline_id) {
  return fetch_vantor(hub, hub_paths::pipeline(pipeline_id) + "/snapshot-status");
}

Json reset_pipeline_checkpoint(const HubSession& hub, const std::string& pipeline_id) {
  return fetch_vantor(hub, hub_paths::pipeline(pipeline_id) + "/checkpoint", "PATCH");
}

Json get_pipeline_config_without_secrets(const HubSession& hub, const std::string& pipeline_id) {
  return fetch_vantor(hub, hub_paths::pipeline(pipeline_id) + "/config");
}

}  // namespace qv
