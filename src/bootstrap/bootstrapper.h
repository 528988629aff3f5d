// The unattended bootstrapper: provisions a fresh hub from its settings and
// files. Start-up finds the hub (waiting for it) and obtains a token, by
// login or from the product SDK; the main flow reads the tables-list and
// the configuration, creates the pipeline and its agents, runs entity
// creation per schema pair as child processes, completes the pipeline,
// starts synchronisation and applies the audit settings. The outcome is in
// the log and the run markers (complete.lck / failure.lck).
// Single-threaded; one run per process.
#pragma once
#include <optional>
#include <string>

#include "bootstrap/bootstrap_run.h"
#include "bootstrap/bootstrap_settings.h"
#include "hub/quorvia_sdk_client.h"

namespace qv {

struct BootstrapOptions {
  std::optional<std::string> pipeline_name;  // --pipeline-name
};

// The whole run. Returns 0 when it completed (completion marker set), 1 when
// it ended with an error (failure marker set).
int run_bootstrapper(const BootstrapSettings& settings, const BootstrapOptions& options);

// Start-up: the hub URL and client, the SDK, the wait for the hub (outside
// SDK mode) and the first token. Throws BootstrapError.
void start_up(BootstrapRun& run, QuorviaSdkClient& sdk);

// The main flow after start-up. Throws BootstrapError.
void run_main_flow(BootstrapRun& run, const BootstrapOptions& options);

}  // namespace qv
