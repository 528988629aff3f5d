// Hub calls on a pipeline's entities: the list, one entity, deletion and the
// logical partition computation. (Storing entities is in
// entity_chunks_api.h.) Answers as the hub sent them; failures propagate as
// VantorRequestError. Thread-safe (stateless).
#pragma once
#include <string>
#include <vector>

#include "core/json.h"
#include "hub/entity_stream_reader.h"
#include "hub/hub_session.h"

namespace qv {

// GET /pipelines/{pipeline_id}/entities
Json get_pipeline_entities(const HubSession& hub, const std::string& pipeline_id);
// The same request, each element read as {"entity": {"entityId",
// "entityName", "groupId"}} only (for callers that need no more of a
// listing that can hold thousands of entities).
Json get_pipeline_entity_refs(const HubSession& hub, const std::string& pipeline_id);
// The same request read entity by entity (entity_stream_reader.h): the
// answer is the list of what `each` returned, or the whole answer when the
// hub did not send a list.
Json get_pipeline_entities_each(const HubSession& hub, const std::string& pipeline_id, const EntityVisitor& each);
// GET /pipelines/{pipeline_id}/entities/{entity_id}
Json get_entity(const HubSession& hub, const std::string& pipeline_id, const std::string& entity_id);
// DELETE /pipelines/{pipeline_id}/config/entities {"entitiesId": [...]}
Json delete_entities(const HubSession& hub, const std::string& pipeline_id,
                     const std::vector<std::string>& entity_ids);
// POST /pipelines/{pipeline_id}/config/entities/{entity_id}/compute-logical-partitions
//      {"maxPartitionsNumber", "column"}
Json compute_logical_partitions(const HubSession& hub, const std::string& pipeline_id,
                                const std::string& entity_id, long max_partitions_number, const Json& column);

}  // namespace qv
