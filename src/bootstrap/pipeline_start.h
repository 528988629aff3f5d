// The end of a bootstrap: starting every entity's synchronisation with a
// snapshot (each with the snapshot write method its tables-list entry asks
// for), and the transactions-audit settings of the tables-list
// configuration. Failures here are reported and the run goes on.
// Single-threaded.
#pragma once
#include <string>

#include "bootstrap/bootstrap_run.h"
#include "core/json.h"

namespace qv {

// The snapshot write method of an entity "schema.table": root key schema ->
// tables -> custom -> table -> snapshotWriteMethod of `document` (the flat
// layout), "UPSERT" when any of it is missing.
std::string snapshot_write_method(const Json& document, const std::string& entity_name);

// Starts every entity of the pipeline; returns how many failed to start.
int start_entity_syncs(const BootstrapRun& run, const std::string& pipeline_id, const std::string& token);

// The map that holds `transactionsAudit`: the document itself when its root
// has it, else the first map-valued root entry that has it; null when none.
Json audit_holder(const Json& document);

// Applies the audit settings of the tables-list file, if it has any. Never
// throws: a failure is a warning.
void apply_audit_settings(const BootstrapRun& run, const std::string& pipeline_id, const std::string& token);

}  // namespace qv
