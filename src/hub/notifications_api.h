// Hub calls on notifications: search, one notification, the unread count and
// marking read. Answers as the hub sent them; failures propagate as
// VantorRequestError. Thread-safe (stateless).
#pragma once
#include <string>
#include <vector>

#include "core/json.h"
#include "hub/hub_session.h"

namespace qv {

// The search of get_notifications; empty members are left out of the query.
struct NotificationQuery {
  long limit = 50;
  long offset = 0;
  std::string text_to_search;
  std::string pipeline_id;
  std::string agent_id;
  std::string entity_id;
  std::string group_id;
  std::vector<std::string> levels;  // "INFO", "WARNING", "ERROR"
  std::string from_date;            // ISO-8601 date-time
  std::string to_date;
};

// GET /notifications?limit=&offset=[&textToSearch=][&pipelineId=][&agentId=]
//     [&entityId=][&groupId=][&level=]...[&fromDate=][&toDate=]  (written into the path)
Json get_notifications(const HubSession& hub, const NotificationQuery& query);
// GET /notifications/{notification_id}
Json get_notification(const HubSession& hub, const std::string& notification_id);
// GET /notifications/count
Json get_notification_count(const HubSession& hub);
// POST /notifications/{notification_id}/read, no body
Json mark_notification_read(const HubSession& hub, const std::string& notification_id);
// POST /notifications/read {"notificationsId": [...]}
Json mark_notifications_read(const HubSession& hub, const std::vector<std::string>& notification_ids);
// POST /notifications/read, no body: every notification
Json mark_all_notifications_read(const HubSession& hub);

}  // namespace qv
