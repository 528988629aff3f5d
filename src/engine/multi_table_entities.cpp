// Multi-table entities reach the hub one request each; the single-table
// entities that their member tables would otherwise have become are left out.
#include <fmt/format.h>

#include <set>

#include "core/secrets.h"
#include "core/text.h"
#include "engine/column_shaping.h"
#include "engine/driver_state.h"
#include "engine/pending_steps.h"
#include "hub/entity_chunks_api.h"
#include "log/log.h"

namespace qv {
namespace {

// Returns everything after the first '.', so "sales.orders" gives "orders" and "a.b.c" gives
// "b.c"; a name with no dot gives "", which the caller treats as matching no chain member.
std::string after_first_dot(const std::string& name) {
  const auto pos = name.find('.');
  return pos == std::string::npos ? std::string() : name.substr(pos + 1);
}

// The chain of the section's entry `key`, or "" when it belongs to none.
std::string chain_of_entry(const DriverRun& run, const std::string& key) {
  if (!run.custom.contains(key)) return "";
  const Json& entry = run.custom[key];
  // A null chainId counts as no chain, and so does a chainId whose text is empty, since "" is the
  // no-chain result.
  if (!entry.is_object() || !entry.contains("chainId") || entry["chainId"].is_null()) return "";
  return scalar_text(entry["chainId"]);
}

// Removes `alias` from every column and sets tableId from the header map that
// precedes each list of columns.
void prepare_multi_table_entity(Json& entity) {
  // Within an agent's columns list, an object item acts as a header whose id sets table_id for the
  // column arrays after it, until the next header. Example: [{id:7},[c1,c2],{id:null},[c3]] gives
  // c1 and c2 tableId 7. A header id that table_id_as_integer cannot read resets table_id to 0, so
  // c3 keeps whatever tableId it had.
  for (auto& agent : entity["agentEntities"]) {
    if (!agent.contains("columns") || !agent["columns"].is_array()) continue;
    long long table_id = 0;
    for (auto& item : agent["columns"]) {
      if (item.is_object()) {
        table_id = table_id_as_integer(item.value("id", Json())).value_or(0);
      } else if (item.is_array()) {
        for (auto& column : item) {
          if (!column.is_object()) continue;
          column.erase("alias");
          if (table_id != 0) column["tableId"] = table_id;
        }
      }
    }
  }
}

// Logs at most two agent entities, labelled source and then target in array order; any further
// agents are not logged.
void log_tables_order(const Json& entity) {
  const std::string name = entity.value("entityName", std::string());
  const char* sides[] = {"source", "target"};
  for (size_t a = 0; a < entity["agentEntities"].size() && a < 2; ++a) {
    log_info(fmt::format("Final tables order in payload for {} ({}):", name, sides[a]));
    const Json& tables = entity["agentEntities"][a].value("tables", Json::array());
    for (size_t i = 0; i < tables.size(); ++i)
      log_info(fmt::format("  {}. {}.{}", i + 1, scalar_text(tables[i].value("schema", Json())),
                           scalar_text(tables[i].value("name", Json()))));
  }
}

}  // namespace

// Member keys come from every chain found by the prescan. With none, entities and partition
// requests are left untouched.
void remove_chain_members(DriverRun& run) {
  std::set<std::string> member_keys;
  for (const auto& chain : run.chains)
    for (const auto& [key, _] : chain.members) member_keys.insert(key);
  if (member_keys.empty()) return;
  Json kept = Json::array();
  std::vector<std::string> kept_keys;
  std::set<std::string> removed_names, kept_names;
  for (size_t i = 0; i < run.entities.size(); ++i) {
    Json& entity = run.entities[i];
    const std::string name = entity.value("entityName", std::string());
    // entity_keys runs parallel to entities. A missing key reads as "", which matches no entry, so
    // such an entity is judged by its name alone.
    const std::string key = i < run.entity_keys.size() ? run.entity_keys[i] : std::string();
    const std::string suffix = after_first_dot(name);
    // By name, and by the entry it was built from: an entityName without "."
    // must not make a chain member a single-table entity as well.
    if ((!suffix.empty() && member_keys.count(suffix)) || !chain_of_entry(run, key).empty()) {
      removed_names.insert(name);
      continue;
    }
    kept_names.insert(name);
    kept.push_back(std::move(entity));
    kept_keys.push_back(key);
  }
  // Both vectors are replaced together so their indexes stay aligned for later steps.
  run.entities = std::move(kept);
  run.entity_keys = std::move(kept_keys);
  // Partitions apply to single-table entities; a chain member's request
  // would find no entity of its name.
  std::vector<PartitionRequest> requests;
  for (auto& request : run.partition_requests) {
    // A request is dropped only when its name was removed and no kept entity has the same name. If
    // one "a.orders" was removed but another "a.orders" was kept, the request stays.
    if (removed_names.count(request.entity_name) && !kept_names.count(request.entity_name)) {
      log_warning(fmt::format(
          "Partitions apply to single-table entities only: '{}' is part of a multi-table entity, its partitions "
          "are not computed",
          request.entity_name));
      continue;
    }
    requests.push_back(std::move(request));
  }
  run.partition_requests = std::move(requests);
}

// Each entity goes to the hub in its own request, so one failure does not stop the others from
// being tried. multi_total is set even when there are none to create.
void create_multi_table_entities(DriverRun& run) {
  const CreateEntitiesRequest& req = run.req;
  const size_t total = run.multi_table_entities.size();
  run.multi_total = static_cast<int>(total);
  if (total == 0) return;
  log_info(fmt::format("Processing {} MultiTable entities...", total));
  for (size_t i = 0; i < total; ++i) {
    Json& entity = run.multi_table_entities[i];
    const size_t position = i + 1;
    log_info(fmt::format("Creating MultiTable entity {}/{}: {}", position, total,
                         entity.value("entityName", std::string())));
    // The order is logged before prepare_multi_table_entity edits the entity in place. The
    // prepared form is what the plan records or the hub receives.
    log_tables_order(entity);
    prepare_multi_table_entity(entity);
    // In plan mode nothing is sent, and neither the success and failure counters nor progress
    // change.
    if (req.plan) {
      req.plan->add_entity(entity);
      log_info(fmt::format("Plan: MultiTable entity {}/{} would be created", position, total));
      continue;
    }
    Json body = Json::object();
    body["entities"] = Json::array({entity});
    try {
      store_pipeline_entities(req.hub, req.pipeline_id, std::move(body));
      log_info(fmt::format("Successfully created MultiTable entity {}/{}", position, total));
      ++run.multi_successful;
      count(req.progress, &RunProgress::entities_created);
    } catch (const std::exception& e) {
      log_error(fmt::format("Error creating MultiTable entity {}/{}: {}", position, total, e.what()));
      ++run.multi_failed;
      count(req.progress, &RunProgress::failed);
      // The failure has already been counted, so without skip_errors the rethrow leaves those
      // counts in place and later entities are not attempted.
      if (!req.skip_errors) throw;
      log_warning("Skipping MultiTable entity due to skip_errors=True");
    }
  }
}

}  // namespace qv
