// Entity creation for every schema pair of the tables-list configuration:
// this installation's create_all_entities command run as a child process per
// pair, one at a time. A pair that fails is reported and the next one
// follows. Single-threaded.
#pragma once
#include <string>
#include <vector>

#include "bootstrap/bootstrap_run.h"
#include "config/config_loader.h"

namespace qv {

struct SchemaKinds {
  std::string source_type;
  std::string target_type;
};

// The command line of the child for one pair (the token included).
std::vector<std::string> entity_creation_command(const BootstrapRun& run, const std::string& pipeline_id,
                                                 const SchemaPair& pair, const SchemaKinds& kinds,
                                                 const std::string& token);

// Runs the children; returns how many pairs failed.
int create_entities_for_pairs(const BootstrapRun& run, const std::string& pipeline_id,
                              const std::vector<SchemaPair>& pairs, const SchemaKinds& kinds,
                              const std::string& token);

}  // namespace qv
