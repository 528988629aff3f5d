// After every creation request: the hub computes the partitions of each
// entity that asked for them, and the entity is stored again with them in
// its source settings.
#include <fmt/format.h>

#include <unordered_map>

#include "core/errors.h"
#include "core/secrets.h"
#include "core/text.h"
#include "engine/column_shaping.h"
#include "engine/driver_state.h"
#include "engine/logical_partitions.h"
#include "engine/pending_steps.h"
#include "hub/entities_api.h"
#include "hub/entity_chunks_api.h"
#include "log/log.h"

namespace qv {
namespace {

// A failure of one partition request: logged by the caller, raised unless
// errors are skipped.
struct PartitionFailure : Error {
  using Error::Error;
};

// The pipeline's stored entities by name (a later one of the same name wins).
std::unordered_map<std::string, const Json*> entities_by_name(const Json& listing) {
  // Items may be wrapped as {entity:{...}} or bare. The index points into `listing`, so it is
  // valid only while the listing lives. A non-array listing gives an empty index, and then every
  // request fails as not found.
  std::unordered_map<std::string, const Json*> index;
  if (!listing.is_array()) {
    log_warning("Unexpected response while fetching entities for logical partitions: " + masked_json_text(listing));
    return index;
  }
  for (const auto& item : listing) {
    const Json& entity = item.is_object() && item.contains("entity") && item["entity"].is_object() ? item["entity"]
                                                                                                   : item;
    if (entity.is_object() && entity.contains("entityName") && entity["entityName"].is_string())
      index[entity["entityName"].get<std::string>()] = &entity;
  }
  return index;
}

// The source agent entity of a stored entity: the request's source agent, or
// the one whose entityType says "Source".
Json* source_agent_entity(Json& entity, const std::string& source_agent_id) {
  // Returns the first agent in array order that passes either test. An earlier agent whose
  // entityType is Source therefore wins over a later one with the matching agentId.
  if (!entity.contains("agentEntities") || !entity["agentEntities"].is_array()) return nullptr;
  for (auto& agent : entity["agentEntities"]) {
    if (!agent.is_object()) continue;
    const bool by_id = agent.contains("agentId") && scalar_text(agent["agentId"]) == source_agent_id;
    const bool by_type = agent.contains("entityType") && agent["entityType"].is_object() &&
                         agent["entityType"].value("type", Json()) == Json("Source");
    if (by_id || by_type) return &agent;
  }
  return nullptr;
}

// Every failure path logs and throws: PartitionFailure for missing or empty data, and the hub's
// own exception, rethrown, for failed calls. The caller decides from skip_errors whether to go on.
void apply_one(const DriverRun& run, const PartitionRequest& request,
               const std::unordered_map<std::string, const Json*>& stored) {
  const CreateEntitiesRequest& req = run.req;
  const std::string& name = request.entity_name;
  auto it = stored.find(name);
  if (it == stored.end()) {
    log_warning(fmt::format("Cannot compute logical partitions: entity '{}' not found in pipeline", name));
    throw PartitionFailure(fmt::format("Entity '{}' not found for logical partition computation", name));
  }
  const Json& found = *it->second;
  // An entityId that is null, or whose text is empty, counts as missing.
  if (!found.contains("entityId") || found["entityId"].is_null() || scalar_text(found["entityId"]).empty()) {
    log_warning(fmt::format("Entity '{}' from pipeline listing has no entityId", name));
    throw PartitionFailure(fmt::format("Entity '{}' missing ID in pipeline response", name));
  }
  const std::string entity_id = scalar_text(found["entityId"]);
  const std::string column_name = scalar_text(request.column.value("name", Json()));
  log_info(fmt::format("Computing logical partitions for entity {} (column={}, max={})", entity_id, column_name,
                       request.max_partitions));
  Json answer;
  try {
    answer = compute_logical_partitions(req.hub, req.pipeline_id, entity_id, request.max_partitions, request.column);
  } catch (const std::exception& e) {
    log_error(fmt::format("Failed to compute logical partitions for {}: {}", name, e.what()));
    throw;
  }
  // The partitions come back as an array ordered by id. An empty result is treated as a failure
  // rather than stored as empty settings.
  Json partitions = normalize_partitions_answer(answer);
  if (partitions.empty()) {
    log_warning(fmt::format("Logical partition computation returned no partitions for entity {} (column={})",
                            entity_id, column_name));
    log_warning(fmt::format("No partitions returned for {}. Skipping partitionSettings update.", name));
    throw PartitionFailure(fmt::format("Logical partitions computation returned empty result for {}", name));
  }
  // A copy of the listed entity is changed only in its source agent's partitionSettings, so every
  // other member is sent back as the hub listed it.
  Json updated = found;
  Json* source = source_agent_entity(updated, request.source_agent_id);
  if (!source) {
    log_warning("Source agent entity not found in payload for " + name);
    throw PartitionFailure("Source agent entity missing for " + name);
  }
  // A missing or non-object entityType is replaced by an empty map so that partitionSettings can
  // be set on it.
  if (!(*source).contains("entityType") || !(*source)["entityType"].is_object())
    (*source)["entityType"] = Json::object();
  (*source)["entityType"]["partitionSettings"] = {{"column", request.column}, {"partitions", std::move(partitions)}};
  Json body = Json::object();
  body["entities"] = Json::array({std::move(updated)});
  try {
    store_pipeline_entities(req.hub, req.pipeline_id, std::move(body));
  } catch (const std::exception& e) {
    log_error(fmt::format("Failed to update entity {} with logical partitions: {}", name, e.what()));
    throw;
  }
  log_info(fmt::format("Applied logical partitions for entity {} (ID: {})", name, entity_id));
}

}  // namespace

// Runs after the entities exist. One listing fetch serves every request, and the requests are then
// applied one by one in their order.
void apply_logical_partitions(DriverRun& run) {
  if (run.partition_requests.empty()) return;
  const CreateEntitiesRequest& req = run.req;
  // In plan mode only the entity names are recorded; the hub is neither read nor written.
  if (req.plan) {
    for (const auto& request : run.partition_requests) {
      req.plan->partitions.push_back(request.entity_name);
      log_info("Plan: logical partitions of " + request.entity_name + " would be computed");
    }
    return;
  }
  Json listing;
  try {
    listing = get_pipeline_entities(req.hub, req.pipeline_id);
  } catch (const std::exception& e) {
    log_error(std::string("Failed to fetch entities for logical partitions: ") + e.what());
    // With skip_errors, a failed listing skips every partition request of the run.
    if (!req.skip_errors) throw;
    return;
  }
  const auto stored = entities_by_name(listing);
  for (const auto& request : run.partition_requests) {
    try {
      apply_one(run, request, stored);
    } catch (const std::exception&) {
      // apply_one has already logged the failure, so with skip_errors the loop simply goes on to
      // the next request.
      if (!req.skip_errors) throw;
    }
  }
}

}  // namespace qv
