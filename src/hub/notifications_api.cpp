/*
 * Reads and marks hub notifications through fetch_vantor. get_notifications turns a
 * NotificationQuery into a query string. limit and offset are always sent, any other filter only
 * when its text is non-empty, and each level becomes its own level pair.
 */
#include "hub/notifications_api.h"

#include "core/text.h"
#include "hub/hub_paths.h"

namespace qv {
namespace {

void add_if_set(KeyValues& query, const char* key, const std::string& value) {
  if (!value.empty()) query.emplace_back(key, value);
}

}  // namespace

Json get_notifications(const HubSession& hub, const NotificationQuery& q) {
  // With limit 20, offset 0 and levels ERROR and WARN, the path is
  // /notifications?limit=20&offset=0&level=ERROR&level=WARN. An empty level string is left out.
  KeyValues query = {{"limit", std::to_string(q.limit)}, {"offset", std::to_string(q.offset)}};
  add_if_set(query, "textToSearch", q.text_to_search);
  add_if_set(query, "pipelineId", q.pipeline_id);
  add_if_set(query, "agentId", q.agent_id);
  add_if_set(query, "entityId", q.entity_id);
  add_if_set(query, "groupId", q.group_id);
  for (const auto& level : q.levels) add_if_set(query, "level", level);
  add_if_set(query, "fromDate", q.from_date);
  add_if_set(query, "toDate", q.to_date);
  return fetch_vantor(hub, "/notifications" + hub_paths::query(query));
}

Json get_notification(const HubSession& hub, const std::string& notification_id) {
  return fetch_vantor(hub, "/notifications/" + url_encode_segment(notification_id));
}

Json get_notification_count(const HubSession& hub) { return fetch_vantor(hub, "/notifications/count"); }

Json mark_notification_read(const HubSession& hub, const std::string& notification_id) {
  return fetch_vantor(hub, "/notifications/" + url_encode_segment(notification_id) + "/read", "POST");
}

Json mark_notifications_read(const HubSession& hub, const std::vector<std::string>& notification_ids) {
  RequestOptions options;
  // The ids travel in the body under notificationsId, while the single-notification call puts its
  // id in the path.
  options.body = Json{{"notificationsId", notification_ids}};
  return fetch_vantor(hub, "/notifications/read", "POST", options);
}

// Uses the same path as the list call but sends no body.
Json mark_all_notifications_read(const HubSession& hub) { return fetch_vantor(hub, "/notifications/read", "POST"); }

}  // namespace qv
