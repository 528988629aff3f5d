// Restore of the scheduler document: its settings with one PUT, and every
// exported job, as it was exported, with one POST each (nothing checks for
// jobs already present). Thread-safe (stateless).
#pragma once
#include <optional>
#include <string>

#include "core/json.h"
#include "hub/hub_session.h"

namespace qv::package {

// {"settings": result, "jobs": result with `restored` and `failed` counts}.
// Requests carry the scheduler token when one is given, else the hub token.
Json import_schedules(const HubSession& hub, const Json& schedules_data,
                      const std::optional<std::string>& scheduler_token = std::nullopt);

}  // namespace qv::package
