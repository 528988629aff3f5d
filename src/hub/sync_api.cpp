/*
 * Sends each pipeline command as a bodiless POST through fetch_vantor to the pipeline path from
 * hub_paths::pipeline followed by "/commands/" and the command name. The query is appended to that
 * path by hub_paths::query. Entity lists go through with_entities, which adds one entitiesId pair
 * per id after the fixed parameters, so the fixed ones always come first.
 */
#include "hub/sync_api.h"

#include "hub/hub_paths.h"

namespace qv {
namespace {

std::string command_path(const std::string& pipeline_id, const std::string& command) {
  return hub_paths::pipeline(pipeline_id) + "/commands/" + command;
}

Json post_command(const HubSession& hub, const std::string& pipeline_id, const std::string& command,
                  const KeyValues& query) {
  return fetch_vantor(hub, command_path(pipeline_id, command) + hub_paths::query(query), "POST");
}

// The query is taken by value and extended. For example, ids {"a", "b"} add the pairs from
// hub_paths::repeated for "entitiesId" after withSnapshot and snapshotWriteMethod, and no ids add
// nothing.
KeyValues with_entities(KeyValues query, const std::vector<std::string>& entity_ids) {
  for (auto& pair : hub_paths::repeated("entitiesId", entity_ids)) query.push_back(std::move(pair));
  return query;
}

}  // namespace

Json start_sync(const HubSession& hub, const std::string& pipeline_id, const std::vector<std::string>& entity_ids,
                bool with_snapshot, const std::string& snapshot_write_method) {
  // withSnapshot is always sent, as the text hub_paths::flag gives, and the write method is passed
  // through unchanged.
  KeyValues query = {{"withSnapshot", hub_paths::flag(with_snapshot)}, {"snapshotWriteMethod", snapshot_write_method}};
  return post_command(hub, pipeline_id, "sync/start", with_entities(std::move(query), entity_ids));
}

Json start_entity_sync_with_snapshot(const HubSession& hub, const std::string& pipeline_id,
                                     const std::string& entity_id, const std::string& snapshot_write_method) {
  // Unlike start_sync, the single entity goes under the key "entity" rather than "entitiesId", and
  // withSnapshot is always "true".
  return post_command(hub, pipeline_id, "sync/start",
                      {{"withSnapshot", "true"}, {"entity", entity_id}, {"snapshotWriteMethod", snapshot_write_method}});
}

Json stop_sync(const HubSession& hub, const std::string& pipeline_id, const std::vector<std::string>& entity_ids) {
  // Stop sends only the entity pairs, with no snapshot parameters.
  return post_command(hub, pipeline_id, "sync/stop", with_entities({}, entity_ids));
}

Json redo_sync(const HubSession& hub, const std::string& pipeline_id, const std::vector<std::string>& entity_ids,
               bool with_snapshot, const std::string& snapshot_write_method) {
  KeyValues query = {{"withSnapshot", hub_paths::flag(with_snapshot)}, {"snapshotWriteMethod", snapshot_write_method}};
  // Same query shape as start_sync; only the command name differs.
  return post_command(hub, pipeline_id, "sync/redo", with_entities(std::move(query), entity_ids));
}

Json one_time_snapshot(const HubSession& hub, const std::string& pipeline_id,
                       const std::vector<std::string>& entity_ids, const std::string& snapshot_write_method) {
  // A one-time snapshot sends the write method and entity ids but no withSnapshot parameter.
  return post_command(hub, pipeline_id, "sync/one-time-snapshot",
                      with_entities({{"snapshotWriteMethod", snapshot_write_method}}, entity_ids));
}

Json start_group_sync(const HubSession& hub, const std::string& pipeline_id, const std::string& group_id,
                      bool with_snapshot) {
  // Group commands address the group by groupId instead of listing entity ids.
  return post_command(hub, pipeline_id, "sync/start-group",
                      {{"groupId", group_id}, {"withSnapshot", hub_paths::flag(with_snapshot)}});
}

Json stop_group_sync(const HubSession& hub, const std::string& pipeline_id, const std::string& group_id) {
  return post_command(hub, pipeline_id, "sync/stop-group", {{"groupId", group_id}});
}

Json enter_maintenance_mode(const HubSession& hub, const std::string& pipeline_id) {
  // The maintenance commands send an empty query.
  return post_command(hub, pipeline_id, "maintenance/enter", {});
}

Json exit_maintenance_mode(const HubSession& hub, const std::string& pipeline_id) {
  return post_command(hub, pipeline_id, "maintenance/exit", {});
}

}  // namespace qv
