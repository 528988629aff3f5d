// Reading a pipeline back from the hub for the exports: its entities (in the
// answer forms hubs give), the by-id map used for schedules, its groups and
// the scheduler's jobs of the pipeline. Failures of the entity read propagate;
// groups and jobs degrade to none with a warning. Thread-safe (stateless).
#pragma once
#include <map>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/json.h"
#include "hub/entity_stream_reader.h"
#include "hub/hub_session.h"
#include "hub/scheduler_session.h"

namespace qv::package {

// The entity maps of a GET /pipelines/{id}/entities answer: a list whose
// elements are {"entity": map} or bare maps, or a map holding "entities".
// Any other answer logs "Unexpected entities response format: ..." and gives
// an empty list.
Json entities_from_answer(Json answer);
// Logs, reads and counts the pipeline's entities; a failed request throws.
Json fetch_pipeline_entities(const HubSession& hub, const std::string& pipeline_id);
// The same, entity by entity: each entity map goes to `each` and only what
// it returns is kept (large pipelines are never held whole).
Json fetch_pipeline_entities_each(const HubSession& hub, const std::string& pipeline_id, const EntityVisitor& each);
// What the exports read of an entity after the model is built: entityId,
// entityName and, of each agent entity, entityType.type and agentId.
Json entity_essentials(const Json& entity);

// Entity id (as text) -> entity; entities without an id are left out.
std::unordered_map<std::string, const Json*> build_entities_maps(const Json& entities);

// The agent entities of one entity: the first whose entityType.type is
// "Source" and the first whose type is "Target" (nullptr when missing).
std::pair<const Json*, const Json*> extract_source_and_target(const Json& entity);

// The pipeline's groups: id -> name, name -> id, and name -> {id,
// description, color} in the hub's order.
struct GroupMaps {
  std::map<std::string, std::string> id_to_name;
  std::map<std::string, std::string> name_to_id;
  Json name_to_meta = Json::object();
  // The name of a group id, else the id itself.
  std::string name_of(const std::string& group_id) const;
};
GroupMaps groups_from_answer(const Json& answer);
// GET /pipelines/{id}/config/groups; a failure logs a warning and gives none.
GroupMaps fetch_groups_map(const HubSession& hub, const std::string& pipeline_id);

// The job maps of a scheduler answer: a list, or a map's "items" list; other
// forms log a warning and give none.
Json jobs_from_answer(const Json& answer);
// api/jobs/?pipeline_id=...&limit=1000; a failure logs a warning and gives none.
Json fetch_pipeline_jobs(const SchedulerSession& scheduler, const std::string& pipeline_id);

// At most `limit` characters of a value's text form (for warnings).
std::string cut_text(const Json& value, size_t limit = 500);

}  // namespace qv::package
