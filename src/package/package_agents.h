// Per-pipeline pieces of the package import: the agents a pipeline document
// gets (its record's references resolved against the top-level agents
// list), and the archive entry of an agent's certificate. Thread-safe
// (stateless).
#pragma once
#include <string>
#include <vector>

#include "core/json.h"
#include "package/zip_reader.h"

namespace qv::package {

// Copies of the agents for a pipeline: every top-level agent, unless the
// record lists references ({agentType, agentTag, agentId?}); each type and
// tag pair is taken once, the first winning. Problems are appended to
// `errors` in the operator's words, prefixed with `document_name`.
Json resolve_pipeline_agents(const Json& agents_config, const Json& record, const std::string& document_name,
                             std::vector<std::string>& errors);

// The entry of a certificate recorded as `certificate_path` (leading "." and
// "/" removed): the exact name, else "{first folder of the document}/{name}",
// else the first entry whose name ends with it, in any case. Artefacts are
// never taken. Null when none.
const ArchiveMember* find_certificate_member(const std::vector<ArchiveMember>& members,
                                             const std::string& certificate_path, const std::string& document_name);

// The certificate name's suffix without the dot, lower case; "crt" when none.
std::string certificate_extension_of(const std::string& certificate_name);

}  // namespace qv::package
