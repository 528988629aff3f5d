// Steps whose modules are not part of this program yet. Each keeps its place
// in the driver; keys_not_applied_yet() names what a document asked of them.
#include "engine/pending_steps.h"

#include "core/text.h"
#include "engine/column_shaping.h"
#include "engine/create_all_entities.h"
#include "log/log.h"

namespace qv {

// Each of these group steps leaves the run unchanged.
void prescan_groups_and_chains(DriverRun&) {}
void create_configured_groups(DriverRun&) {}
// Every entry resolves to the default group.
std::string resolve_entity_group(DriverRun&, const Json&) { return "_default"; }
void assign_entities_to_groups(DriverRun&) {}

// Never builds a PartitionRequest, so no table asks for partitions.
std::optional<PartitionRequest> build_partition_settings(DriverRun&, const Json&, const Json&, const Json&,
                                                         const std::string&) {
  return std::nullopt;
}
void apply_logical_partitions(DriverRun&) {}

// The chain, additional-entry and schedule steps leave the run unchanged.
void process_additional_entries(DriverRun&) {}
void build_chain_entities(DriverRun&) {}
void remove_chain_members(DriverRun&) {}
void create_multi_table_entities(DriverRun&) {}

void create_schedules(DriverRun&) {}

namespace {

// A key counts as set when it is present and not null, not text that trims to empty, and not an
// empty array or map. Numbers and booleans count as set, even 0 or false.
bool non_empty_value(const Json& map, const char* key) {
  if (!map.is_object() || !map.contains(key)) return false;
  const Json& v = map[key];
  if (v.is_null()) return false;
  if (v.is_string()) return !trim(v.get<std::string>()).empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  return true;
}

// Returns customProperties[which] when it is a map, else a shared empty map, so callers can test
// members without further checks. The static object keeps the returned reference valid.
const Json& side(const Json& holder, const char* which) {
  static const Json empty = Json::object();
  if (!holder.is_object() || !holder.contains("customProperties")) return empty;
  const Json& cp = holder["customProperties"];
  if (!cp.is_object() || !cp.contains(which) || !cp[which].is_object()) return empty;
  return cp[which];
}

}  // namespace

// Every custom key not in consumed_keys is listed as an additional entry. Any entry with a
// non-default groupId, a chainId, source partitions or schedules sets the matching flag. Results
// come in a fixed order: groupId, chainId, additional entries, partitions, schedules,
// group_schedules. Example: custom {a:{chainId:"c"}} with a unconsumed gives ["chainId",
// "additional entries (a)"].
std::vector<std::string> keys_not_applied_yet(const DriverRun& run) {
  bool groups = false, chains = false, partitions = false, schedules = false;
  std::vector<std::string> additional;
  partitions = non_empty_value(side(run.section, "source"), "partitions");
  for (auto it = run.custom.begin(); it != run.custom.end(); ++it) {
    const Json& entry = it.value();
    if (!run.consumed_keys.count(it.key())) additional.push_back(it.key());
    if (!entry.is_object()) continue;
    // A groupId of " _default " is the default group after trimming and sets nothing.
    if (non_empty_value(entry, "groupId") && trim(scalar_text(entry["groupId"])) != "_default") groups = true;
    chains = chains || non_empty_value(entry, "chainId");
    partitions = partitions || non_empty_value(side(entry, "source"), "partitions");
    schedules = schedules || non_empty_value(entry, "schedules");
  }
  std::vector<std::string> keys;
  if (groups) keys.emplace_back("groupId");
  if (chains) keys.emplace_back("chainId");
  if (!additional.empty()) keys.emplace_back("additional entries (" + join(additional, " ") + ")");
  if (partitions) keys.emplace_back("partitions");
  if (schedules || non_empty_value(run.section, "schedules")) keys.emplace_back("schedules");
  if (non_empty_value(run.section, "group_schedules")) keys.emplace_back("group_schedules");
  return keys;
}

}  // namespace qv
