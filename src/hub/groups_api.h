// Hub calls on entity groups: the list, creating a group and assigning
// entities to it. Answers as the hub sent them; failures propagate as
// VantorRequestError. Thread-safe (stateless).
#pragma once
#include <string>
#include <vector>

#include "core/json.h"
#include "hub/hub_session.h"

namespace qv {

// GET /pipelines/{pipeline_id}/config/groups
Json list_groups(const HubSession& hub, const std::string& pipeline_id);
// PUT /pipelines/{pipeline_id}/config/groups
//     {"groupId": "", "name", "description", "color"}: the answer holds the new groupId.
Json create_entity_group(const HubSession& hub, const std::string& pipeline_id, const std::string& name,
                         const std::string& description, const std::string& color);
// POST /pipelines/{pipeline_id}/config/groups/{group_id}/assign  [entity ids as text]
Json assign_entities_to_group(const HubSession& hub, const std::string& pipeline_id, const std::string& group_id,
                              const std::vector<std::string>& entity_ids);

}  // namespace qv
