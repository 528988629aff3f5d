// What a run would change in the hub, gathered by a run in plan mode instead
// of sending it: the entity payloads it builds, the target tables, groups and
// functions it would create or compile, the partitions it would compute and
// the scheduler jobs it would add. A plan run makes every read a real run
// makes and sends no request that changes the hub. Also the names a real run
// is limited to when it applies only what a plan found new or changed.
// One RunPlan belongs to one run (not thread-safe); read it after the run.
#pragma once
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/json.h"

namespace qv {

struct RunPlan {
  Json entities = Json::array();        // entity payloads as a run would send them
  std::vector<std::string> tables;      // target tables a run would create, "schema.table"
  std::vector<std::string> groups;      // entity groups a run would create
  std::vector<std::string> functions;   // mapping functions a run would compile
  std::vector<std::string> partitions;  // entities whose logical partitions would be computed
  Json schedules = Json::array();       // {"level", "target", "name", "taskType"} per job

  // The stand-in id a planned group carries in the planned payloads.
  std::string planned_group_id(const std::string& group_name);
  // Group name of a stand-in id; empty when `id` is not one.
  std::string planned_group_name(const std::string& id) const;

  void add_entity(Json entity) { entities.push_back(std::move(entity)); }
  void add_table(const std::string& schema, const std::string& table);
  void add_function(const std::string& name);

 private:
  std::map<std::string, std::string> group_ids_;  // stand-in id -> group name
};

// Entity names a run sends; null: every entity it builds.
using EntitySelection = std::shared_ptr<const std::set<std::string>>;

// True when the selection lets `entity_name` through.
inline bool selected(const EntitySelection& selection, const std::string& entity_name) {
  return !selection || selection->count(entity_name) > 0;
}

}  // namespace qv
