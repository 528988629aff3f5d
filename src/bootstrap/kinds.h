// The source and target kinds ("SQL" / "NoSQL") entity creation is run
// with: the environment's, replaced by the tables-list's hints, and for a
// side still unknown, inferred from the configuration's agents through the
// agent type catalog. Thread-safe (the catalog is cached once).
#pragma once
#include <optional>
#include <string>

#include "bootstrap/entity_creation.h"
#include "core/json.h"

namespace qv {

// The kind of the first agent of config["agents"] whose agentType is `type`
// ("SOURCE" / "TARGET", as written) and whose agentTag is not empty; "SQL"
// when there is none.
std::string agent_kind_from_config(const Json& config, const std::string& type);

// Fills the sides that `source` / `target` leave unknown from the agents.
SchemaKinds resolve_kinds(const std::optional<std::string>& source, const std::optional<std::string>& target,
                          const Json& config);

}  // namespace qv
