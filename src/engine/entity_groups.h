// The two hub operations on entity groups that provisioning shares: finding
// or creating a group by name, and assigning entities to a group. Neither
// raises: a failure is logged and answered with "_default" or false.
// Thread-safe (stateless).
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "engine/run_plan.h"
#include "hub/hub_session.h"

namespace qv {

inline constexpr const char* kDefaultGroup = "_default";

struct GroupLookup {
  std::string id = kDefaultGroup;  // the group's id, or "_default"
  bool created = false;            // the hub created it just now
};

// The id of the pipeline's group named `name` (trimmed); created with the
// description (empty when none) and colour (random "#rrggbbff" when none)
// when the pipeline has none of that name. With a plan, a missing group is
// recorded there and answered with its stand-in id instead of being created.
GroupLookup find_or_create_group(const HubSession& hub, const std::string& pipeline_id, const std::string& name,
                                 const std::optional<std::string>& description = std::nullopt,
                                 const std::optional<std::string>& color = std::nullopt, RunPlan* plan = nullptr);
// find_or_create_group's id.
std::string create_group(const HubSession& hub, const std::string& pipeline_id, const std::string& name,
                         const std::optional<std::string>& description = std::nullopt,
                         const std::optional<std::string>& color = std::nullopt);

// Puts the entities into the group (the hub call assign_entities_to_group):
// true on success; false for no ids, the default group or a failed request.
bool put_entities_in_group(const HubSession& hub, const std::string& pipeline_id, const std::string& group_id,
                              const std::vector<std::string>& entity_ids);

// A random group colour: "#", three lower-case hexadecimal pairs, "ff".
std::string random_group_color();

}  // namespace qv
