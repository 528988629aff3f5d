// A plan's entities set beside the pipeline's current ones. Both sides are
// read the way the template export reads a stored entity (table entries of a
// tables-list document), so an entity counts as changed exactly when the
// document the export would write for it differs; members the export leaves
// out (identifiers, partition settings, hub defaults) never count.
// Thread-safe (each call works on its own values).
#pragma once
#include <string>
#include <vector>

#include "core/json.h"
#include "engine/run_plan.h"
#include "hub/hub_session.h"

namespace qv::package {

enum class EntityStatus { New, Changed, Unchanged, OnlyInHub };
const char* status_text(EntityStatus status);  // "new", "changed", "unchanged", "only in the hub"

struct EntityComparison {
  std::string name;
  EntityStatus status = EntityStatus::New;
  std::vector<std::string> members;  // changed: the members that differ, e.g. "columns" or "ORDERS.filter"
};

// An entity as the export reads it: "{schema}.{entry key}" -> table entry,
// each entry holding the target schema under "target". `group_name` gives the
// name of a group id ("" for none).
Json entity_as_exported(const Json& entity, const std::function<std::string(const std::string&)>& group_name);

// The members whose exported forms differ ("target", "columns", ...; with
// several tables, prefixed by the table's key).
std::vector<std::string> differing_members(const Json& planned, const Json& current);

// Compares every planned entity with the pipeline's entity of the same name;
// with `list_hub_only`, entities only the pipeline has follow at the end.
// A failed read of the pipeline's entities throws.
std::vector<EntityComparison> compare_with_pipeline(const HubSession& hub, const std::string& pipeline_id,
                                                    const RunPlan& plan, bool list_hub_only);

// Entity names a run limited to the differences sends: new and changed.
std::set<std::string> names_to_send(const std::vector<EntityComparison>& comparisons);

// The plan as a JSON document: {"entities": [{"name", "status", "members"}],
// "counts": {...}, "tables", "groups", "functions", "partitions", "schedules"}.
Json plan_document(const RunPlan& plan, const std::vector<EntityComparison>& comparisons);

// The readable summary, one line per entry (also logged by the callers).
std::vector<std::string> plan_summary_lines(const Json& document);

}  // namespace qv::package
