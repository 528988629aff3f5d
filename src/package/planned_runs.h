// Plan before apply: the settings of a plan run, the comparison and report
// that close it, and the settings of a run limited to what the plan found new
// or changed. Callers run the engine themselves (one call per schema pair) in
// between, so the command line and the web application share these steps.
// Thread-safe (each call works on its own values).
#pragma once
#include <string>
#include <vector>

#include "core/json.h"
#include "engine/run_settings.h"

namespace qv::package {

// The settings with a fresh plan: runs made with them send nothing that
// changes the hub.
EngineSettings plan_settings(EngineSettings settings);

// Compares the gathered plan with the pipeline, logs the readable summary and
// returns the plan document (plan_comparison.h). With `list_hub_only` the
// pipeline's entities the plan does not describe are listed too (drift).
Json finish_plan(const EngineSettings& planned, const std::string& pipeline_id, bool list_hub_only = false);

// The settings of a run that sends only the entities a plan document found
// new or changed.
EngineSettings only_changes_settings(EngineSettings settings, const Json& plan_document);

// Plans every schema pair of the document for the pipeline, the kinds taken
// from the pipeline's agents, and finishes the plan. A pair whose plan run
// fails throws qv::Error with the run's error.
Json plan_whole_document(const EngineSettings& settings, const std::string& pipeline_id, const std::string& path,
                         bool list_hub_only);

// The plan as an aligned table (entity, status, differing members) and the
// other changes a run would make, one line each.
std::vector<std::string> drift_table_lines(const Json& plan_document);

// Writes the plan document as indented JSON (folders created); throws
// qv::Error naming the file when it cannot be written.
void write_plan_file(const std::string& path, const Json& plan_document);

}  // namespace qv::package
