// What a plan run gathers.
#include "engine/run_plan.h"

#include <algorithm>

namespace qv {

// The same name always yields the same id; only the first call records the pair and appends the
// name, so "sales" twice gives "(new group sales)" and one groups entry.
std::string RunPlan::planned_group_id(const std::string& group_name) {
  const std::string id = "(new group " + group_name + ")";
  if (!group_ids_.count(id)) {
    group_ids_[id] = group_name;
    groups.push_back(group_name);
  }
  return id;
}

std::string RunPlan::planned_group_name(const std::string& id) const {
  auto it = group_ids_.find(id);
  return it == group_ids_.end() ? std::string() : it->second;
}

// A linear scan keeps each "schema.table" once, in first-added order.
void RunPlan::add_table(const std::string& schema, const std::string& table) {
  const std::string name = schema + "." + table;
  if (std::find(tables.begin(), tables.end(), name) == tables.end()) tables.push_back(name);
}

void RunPlan::add_function(const std::string& name) {
  if (std::find(functions.begin(), functions.end(), name) == functions.end()) functions.push_back(name);
}

}  // namespace qv
