/*
 * Thin wrappers that send one pipeline's entity-group requests through fetch_vantor and return the
 * hub's answer unchanged. Each path starts from hub_paths::pipeline, so the pipeline id is
 * percent-encoded.
 */
#include "hub/groups_api.h"

#include "core/text.h"
#include "hub/hub_paths.h"

namespace qv {

Json list_groups(const HubSession& hub, const std::string& pipeline_id) {
  return fetch_vantor(hub, hub_paths::pipeline(pipeline_id) + "/config/groups");
}

Json create_entity_group(const HubSession& hub, const std::string& pipeline_id, const std::string& name,
                         const std::string& description, const std::string& color) {
  RequestOptions options;
  options.body = Json{{"groupId", ""}, {"name", name}, {"description", description}, {"color", color}};
  return fetch_vantor(hub, hub_paths::pipeline(pipeline_id) + "/config/groups", "PUT", options);
}

Json assign_entities_to_group(const HubSession& hub, const std::string& pipeline_id, const std::string& group_id,
                              const std::vector<std::string>& entity_ids) {
  RequestOptions options;
  // The body is a bare JSON array of the ids, such as ["e1","e2"], not an object. An empty vector
  // sends [].
  options.body = Json(entity_ids);
  // The group id is encoded as its own path segment, so a slash inside it cannot add a level to
  // the path.
  return fetch_vantor(hub, hub_paths::pipeline(pipeline_id) + "/config/groups/" + url_encode_segment(group_id) +
                               "/assign",
                      "POST", options);
}

}  // namespace qv
