// Filling the column types that entities stored by older hubs lack, from a
// live column discovery of the source table. Only entries whose every column
// is an explicit mapping without a type are asked for, one request each.
// Failures are warnings. Not thread-safe for one model.
#pragma once
#include <string>

#include "core/json.h"
#include "hub/hub_session.h"
#include "package/template_model.h"

namespace qv::package {

// Number of table entries whose types were filled.
int enrich_null_column_types_from_discovery(TemplateModel& model, const Json& entities, const HubSession& hub,
                                            const std::string& pipeline_id);

}  // namespace qv::package
