// The tables-list document of a working model (without its header): one
// schema section at the root under its name, several under `schemas`, then
// the pipeline's groups. Stateless; thread-safe.
#pragma once
#include "core/json.h"
#include "package/template_model.h"

namespace qv::package {

// `groups_meta`: group name -> {id, description, color} in the hub's order
// (GroupMaps::name_to_meta); null or empty for none.
Json build_yaml_structure(const TemplateModel& model, const Json& groups_meta = Json());

}  // namespace qv::package
