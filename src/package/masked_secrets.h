// Masks in imported documents. An export made without secrets holds the
// marker "*******" where a credential was, and the hub shows "<hidden>"; an
// import must never send either into a hub as if it were the value. This
// finds them (naming the agent and the field, so the operator knows what to
// fill in) and takes them out of settings before they are written.
// Thread-safe (stateless).
#pragma once
#include <string>
#include <vector>

#include "core/json.h"

namespace qv::package {

// "*******" or "<hidden>".
bool is_mask(const Json& value);

// The package's rule: a `password` holding "*******", at any depth (a map's
// own, or that of its hostCredentials / customHostCredentials).
bool has_masked_password(const Json& agents_config);

// Every masked credential of the agents configuration's `agents`, as
// "{agentType}/{agentTag}: {section}.{field}" (e.g. "SOURCE/pg:
// hostCredentials.password"); fields at any depth are named by their path.
std::vector<std::string> masked_agent_fields(const Json& agents_config);

// A copy without the members, at any depth, whose value is a mask: the hub
// then keeps what it has.
Json without_masked_values(const Json& value);

}  // namespace qv::package
