// What the pipeline dialog shows of a pipeline's agents: every agent with
// its ID, role and type (with the catalog's display name and whether it takes
// certificates), the certificate types offered, and hub failures of the
// certificate upload told in words with the hub's status kept.
// Thread-safe (the catalog's read is kept under a lock).
#pragma once
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace qv {

// Certificate types the upload form offers. The hub has no call that lists
// the types it accepts; these are the two every hub takes.
const std::vector<std::string>& certificate_types();

// The catalog facts of one agent type (agents.json): display name and
// whether it takes certificates; nullopt for a type the catalog lacks.
struct AgentTypeFacts {
  std::string display_name;
  bool supports_certificates = true;
};
std::optional<AgentTypeFacts> agent_type_facts(const std::string& agent_tag);

// The "agents" list of the pipeline-agents answer: for every map in the
// config's `agents`, {"agentId", "role", "agentTag", "typeName",
// "supportsCertificates", "certificateType", "status"} (nulls when absent).
Json agent_list(const Json& config);

// A failed certificate upload as the route answers it: the hub's status for
// its 4xx answers (a 404 stays a 404), 502 for its 5xx and for no answer.
struct CertificateFailure {
  int status = 500;
  std::string message;  // "Failed to upload certificate: " + words
};
// What a look at the pipeline's config said after a 404: it tells an unknown
// agent from an unknown pipeline.
enum class AgentLookup { NotLooked, AgentPresent, AgentMissing, PipelineMissing };
CertificateFailure describe_certificate_failure(const std::exception& error, const std::string& pipeline_id,
                                                const std::string& agent_id, AgentLookup lookup);
// The HTTP status of a hub failure (0 when there was no answer).
int hub_failure_status(const std::exception& error);

// The hub's own words in an error answer: the `message`, `error` or `detail`
// of a JSON body, else the body's text (trimmed, at most 300 characters).
std::string hub_error_words(const std::string& body);

}  // namespace qv
