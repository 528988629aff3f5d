/*
 * Sends a pipeline's entity requests. The three listing functions share one GET path and differ
 * only in how the body is read: whole, by the refs reader that keeps ids and names, or element by
 * element through a caller's visitor. Deletion and partition computation go under
 * /config/entities.
 */
#include "hub/entities_api.h"

#include "core/text.h"
#include "hub/entity_refs_reader.h"
#include "hub/hub_paths.h"

namespace qv {

Json get_pipeline_entities(const HubSession& hub, const std::string& pipeline_id) {
  return fetch_vantor(hub, hub_paths::pipeline(pipeline_id) + "/entities");
}

Json get_pipeline_entity_refs(const HubSession& hub, const std::string& pipeline_id) {
  RequestOptions options;
  // read_entity_refs reads the body in place of full parsing, keeping only entityId, entityName
  // and groupId of each element.
  options.read_answer = read_entity_refs;
  return fetch_vantor(hub, hub_paths::pipeline(pipeline_id) + "/entities", "GET", std::move(options));
}

Json get_pipeline_entities_each(const HubSession& hub, const std::string& pipeline_id, const EntityVisitor& each) {
  RequestOptions options;
  // The visitor is captured by reference, which holds only while this call runs; these options
  // must not be kept past it.
  options.read_answer = [&each](std::string_view body) { return read_entities_each(body, each); };
  return fetch_vantor(hub, hub_paths::pipeline(pipeline_id) + "/entities", "GET", std::move(options));
}

Json get_entity(const HubSession& hub, const std::string& pipeline_id, const std::string& entity_id) {
  return fetch_vantor(hub, hub_paths::pipeline(pipeline_id) + "/entities/" + url_encode_segment(entity_id));
}

Json delete_entities(const HubSession& hub, const std::string& pipeline_id,
                     const std::vector<std::string>& entity_ids) {
  RequestOptions options;
  // The ids become a JSON list of strings under entitiesId; an empty vector sends [].
  options.body = Json{{"entitiesId", entity_ids}};
  return fetch_vantor(hub, hub_paths::pipeline(pipeline_id) + "/config/entities", "DELETE", options);
}

Json compute_logical_partitions(const HubSession& hub, const std::string& pipeline_id,
                                const std::string& entity_id, long max_partitions_number, const Json& column) {
  RequestOptions options;
  // column is sent as the JSON value given, without checks.
  options.body = Json{{"maxPartitionsNumber", max_partitions_number}, {"column", column}};
  return fetch_vantor(hub,
                      hub_paths::pipeline(pipeline_id) + "/config/entities/" + url_encode_segment(entity_id) +
                          "/compute-logical-partitions",
                      "POST", options);
}

}  // namespace qv
