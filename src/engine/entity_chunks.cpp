// Sending single-table entities to the hub, a chunk per request.
#include <algorithm>
#include <fmt/format.h>

#include "core/secrets.h"
#include "core/text.h"
#include "engine/driver_state.h"
#include "hub/entity_chunks_api.h"
#include "log/log.h"

namespace qv {

// Entities that are not maps holding an agentEntities list are left untouched, and agents lacking
// table or columns are skipped. The table id is read once per agent. When the id is not an
// integer, or is zero, no tableId is set, but alias is still erased. Example: table id "42" gives
// every column tableId 42.
void prepare_entity_for_hub(Json& entity) {
  if (!entity.is_object() || !entity.contains("agentEntities") || !entity["agentEntities"].is_array()) return;
  for (auto& agent : entity["agentEntities"]) {
    if (!agent.is_object() || !agent.contains("table") || !agent.contains("columns")) continue;
    if (!agent["columns"].is_array()) continue;
    const Json table_id = agent["table"].is_object() ? agent["table"].value("id", Json()) : Json();
    const std::optional<long long> id = table_id_as_integer(table_id);
    for (auto& column : agent["columns"]) {
      if (!column.is_object()) continue;
      column.erase("alias");
      if (id && *id != 0) column["tableId"] = *id;
    }
  }
}

// counts.total is set before the empty check, so an empty list still records zero. A chunk size
// below 1 is raised to 1. In plan mode every entity is prepared and moved into the plan, and
// nothing is sent.
void create_entities_in_chunks(DriverRun& run) {
  const CreateEntitiesRequest& req = run.req;
  const size_t total = run.entities.size();
  run.counts.total = static_cast<int>(total);
  if (total == 0) return;
  const size_t chunk_size = static_cast<size_t>(std::max(1, req.chunk_size));
  if (req.plan) {
    for (auto& entity : run.entities) {
      prepare_entity_for_hub(entity);
      req.plan->add_entity(std::move(entity));
    }
    log_info(fmt::format("Plan: {} regular entities would be sent in chunks of {}", total, chunk_size));
    return;
  }
  log_info(fmt::format("Processing {} regular entities in chunks of {}...", total, chunk_size));
  const std::string path = pipeline_entities_path(req.pipeline_id);

  // Example: 5 entities with chunk size 2 give chunks 1-2, 3-4 and 5-5 (start 0, 2, 4, with end
  // clamped to total).
  for (size_t start = 0; start < total; start += chunk_size) {
    // The stop check runs only between chunks, never in the middle of sending one.
    stop_point(req.stop);
    const size_t end = std::min(total, start + chunk_size);
    const size_t chunk_start = start + 1, chunk_end = end;
    log_info(fmt::format("\nProcessing chunk {}-{} of {} entities...", chunk_start, chunk_end, total));
    Json chunk = Json::array();
    for (size_t i = start; i < end; ++i) {
      Json& entity = run.entities[i];
      log_info("Entity: " + entity.value("entityName", std::string()));
      prepare_entity_for_hub(entity);
      chunk.push_back(std::move(entity));  // the list is not read after its chunk is sent
    }
    Json body = Json::object();
    body["entities"] = std::move(chunk);
    // The masked body is pretty-printed only when debug output would be shown.
    if (log_level() <= LogLevel::Debug) {
      log_debug("PUT " + path);
      log_debug(masked_json_pretty(body));
    }
    const int size = static_cast<int>(end - start);
    try {
      // chunks_sent is counted before the request, so it also counts chunks whose request fails.
      count(req.progress, &RunProgress::chunks_sent);
      store_pipeline_entities(req.hub, req.pipeline_id, std::move(body));
      log_info(fmt::format("Successfully created entities {}-{}", chunk_start, chunk_end));
      run.counts.successful += size;
      count(req.progress, &RunProgress::entities_created, size);
    } catch (const std::exception& e) {
      // A failed chunk counts all of its entities as failed. With skip_errors the loop goes on to
      // the next chunk; otherwise the error is rethrown and later chunks are not sent.
      log_error(fmt::format("Error creating entities {}-{}: {}", chunk_start, chunk_end, e.what()));
      run.counts.failed += size;
      count(req.progress, &RunProgress::failed, size);
      if (!req.skip_errors) throw;
      log_warning("Skipping chunk due to skip_errors=True");
    }
  }
}

// Filters single-table entities, multi-table entities and partition requests by entityName against
// the selection, and an empty selection changes nothing. A key is kept only together with its
// entity, so entity_keys stays aligned with entities. Filtering only removes items, so before is
// never below after.
void select_entities_to_send(DriverRun& run) {
  const EntitySelection& selection = run.req.send_only;
  if (!selection) return;
  const auto name_of = [](const Json& entity) { return entity.value("entityName", std::string()); };
  Json kept = Json::array();
  std::vector<std::string> kept_keys;
  const size_t before = run.entities.size() + run.multi_table_entities.size();
  for (size_t i = 0; i < run.entities.size(); ++i) {
    if (!selected(selection, name_of(run.entities[i]))) continue;
    kept.push_back(std::move(run.entities[i]));
    if (i < run.entity_keys.size()) kept_keys.push_back(run.entity_keys[i]);
  }
  run.entities = std::move(kept);
  run.entity_keys = std::move(kept_keys);
  Json kept_multi = Json::array();
  for (auto& entity : run.multi_table_entities)
    if (selected(selection, name_of(entity))) kept_multi.push_back(std::move(entity));
  run.multi_table_entities = std::move(kept_multi);
  std::erase_if(run.partition_requests,
                [&](const PartitionRequest& request) { return !selected(selection, request.entity_name); });
  const size_t after = run.entities.size() + run.multi_table_entities.size();
  log_info(fmt::format("Only changes: {} of {} entities are new or changed and will be sent; {} are left as they are",
                       after, before, before - after));
}

}  // namespace qv
