// Hub commands of a pipeline: starting, stopping, redoing and snapshotting
// synchronisation (per entity or per group) and entering or leaving
// maintenance. The queries are written into the path, values percent-encoded;
// no body is sent. Answers as the hub sent them; failures propagate as
// VantorRequestError. Thread-safe (stateless).
#pragma once
#include <string>
#include <vector>

#include "core/json.h"
#include "hub/hub_session.h"

namespace qv {

// POST /pipelines/{pipeline_id}/commands/sync/start
//      ?withSnapshot={true|false}&snapshotWriteMethod={method}[&entitiesId={id}]...
// (no ids: every entity)
Json start_sync(const HubSession& hub, const std::string& pipeline_id, const std::vector<std::string>& entity_ids,
                bool with_snapshot = false, const std::string& snapshot_write_method = "UPSERT");
// POST /pipelines/{pipeline_id}/commands/sync/start
//      ?withSnapshot=true&entity={id}&snapshotWriteMethod={method}  (one entity)
Json start_entity_sync_with_snapshot(const HubSession& hub, const std::string& pipeline_id,
                                     const std::string& entity_id, const std::string& snapshot_write_method);
// POST /pipelines/{pipeline_id}/commands/sync/stop[?entitiesId={id}[&entitiesId=...]]
// (no query at all without ids)
Json stop_sync(const HubSession& hub, const std::string& pipeline_id, const std::vector<std::string>& entity_ids);
// POST /pipelines/{pipeline_id}/commands/sync/redo, query as start_sync
Json redo_sync(const HubSession& hub, const std::string& pipeline_id, const std::vector<std::string>& entity_ids,
               bool with_snapshot = true, const std::string& snapshot_write_method = "UPSERT");
// POST /pipelines/{pipeline_id}/commands/sync/one-time-snapshot
//      ?snapshotWriteMethod={method}[&entitiesId={id}]...
Json one_time_snapshot(const HubSession& hub, const std::string& pipeline_id,
                       const std::vector<std::string>& entity_ids,
                       const std::string& snapshot_write_method = "UPSERT");
// POST /pipelines/{pipeline_id}/commands/sync/start-group?groupId={id}&withSnapshot={true|false}
Json start_group_sync(const HubSession& hub, const std::string& pipeline_id, const std::string& group_id,
                      bool with_snapshot = false);
// POST /pipelines/{pipeline_id}/commands/sync/stop-group?groupId={id}
Json stop_group_sync(const HubSession& hub, const std::string& pipeline_id, const std::string& group_id);
// POST /pipelines/{pipeline_id}/commands/maintenance/enter
Json enter_maintenance_mode(const HubSession& hub, const std::string& pipeline_id);
// POST /pipelines/{pipeline_id}/commands/maintenance/exit
Json exit_maintenance_mode(const HubSession& hub, const std::string& pipeline_id);

}  // namespace qv
