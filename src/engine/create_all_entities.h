// The entity creation driver: one schema section of a tables-list document
// becomes the entities of one pipeline (groups, target tables, functions,
// single-table entities in chunks, multi-table entities, partitions,
// memberships, schedules) with a summary report.
#pragma once
#include <optional>
#include <string>

#include "core/json.h"

namespace qv {

// The engine's entry for runs and the command line. Returns the driver's
// result map (null when there was nothing to report). Failures it does not
// skip are raised as qv::Error after the failure marker is written.
Json create_all_entities_main(const std::string& pipeline_id, const std::string& source_schema,
                              const std::string& target_schema, const std::string& source_type,
                              const std::string& target_type, const std::optional<std::string>& yaml_file,
                              const std::string& token, bool skip_errors = true, int chunk_size = 50,
                              const std::optional<std::string>& horlo_token = std::nullopt);

// The process-wide table-creation switch (CREATE_TABLE_IF_NOT_EXISTS at start).
void set_create_table_if_not_exists(bool enabled);
bool create_table_if_not_exists();

}  // namespace qv
