/*
 * Sends bulk entity writes as a PUT to the pipeline's /config/entities, either returning the hub's
 * answer or discarding it.
 */
#include "hub/entity_chunks_api.h"

#include "core/text.h"

namespace qv {

std::string pipeline_entities_path(const std::string& pipeline_id) {
  return "/pipelines/" + url_encode_segment(pipeline_id) + "/config/entities";
}

Json put_pipeline_entities(const HubSession& hub, const std::string& pipeline_id, Json body) {
  RequestOptions options;
  options.body = std::move(body);
  return fetch_vantor(hub, pipeline_entities_path(pipeline_id), "PUT", std::move(options));
}

void store_pipeline_entities(const HubSession& hub, const std::string& pipeline_id, Json body) {
  RequestOptions options;
  options.body = std::move(body);
  // This reader ignores the body and gives null, so a large echoed answer is never parsed; only
  // the request's outcome matters.
  options.read_answer = [](std::string_view) { return Json(); };
  fetch_vantor(hub, pipeline_entities_path(pipeline_id), "PUT", std::move(options));
}

}  // namespace qv
