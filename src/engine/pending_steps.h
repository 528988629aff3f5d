// Steps of the entity-creation driver that live in files of their own:
// entity groups (prescan.cpp, groups.cpp), multi-table chains and additional
// entries (chains.cpp, multi_table_entities.cpp, additional_entries.cpp),
// logical partitions (partitions.cpp, partition_updates.cpp) and schedules
// (schedule_step.cpp); target tables and user-defined functions are in
// driver_provisioning.h. The driver calls each at its place in the run.
// Single-threaded, like the driver.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "engine/driver_state.h"

namespace qv {

// Group names and chains of the whole document (before any hub call).
void prescan_groups_and_chains(DriverRun& run);
// Finds or creates the groups the document names; fills run.group_map.
void create_configured_groups(DriverRun& run);
// The group id of one table entry's entity, or "_default".
std::string resolve_entity_group(DriverRun& run, const Json& entry);
// Re-asserts group memberships after creation.
void assign_entities_to_groups(DriverRun& run);

// Partition settings of one table when its source properties ask for them
// (the partition column object and the maximum), else nullopt.
std::optional<PartitionRequest> build_partition_settings(DriverRun& run, const Json& partitions_config,
                                                         const Json& discovered_columns,
                                                         const Json& source_table_id,
                                                         const std::string& table_name);
// Computes and stores the partitions of the requested entities.
void apply_logical_partitions(DriverRun& run);

// Additional entries (second pass), chains and their multi-table entities.
void process_additional_entries(DriverRun& run);
void build_chain_entities(DriverRun& run);
void remove_chain_members(DriverRun& run);
void create_multi_table_entities(DriverRun& run);

// Entity, group and pipeline schedules.
void create_schedules(DriverRun& run);

}  // namespace qv
