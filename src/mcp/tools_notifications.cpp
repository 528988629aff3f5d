// Tools on the hub's notifications: the search, one notification, the count
// and marking them read.
#include "hub/notifications_api.h"
#include "mcp/answer_text.h"
#include "mcp/tool_catalog.h"

namespace qv::mcp {
namespace {

// Shared by the level schema enum and query_of, so the advertised and accepted levels are the
// same.
const std::vector<std::string> kLevels = {"INFO", "WARNING", "ERROR"};

// Fills the query from the arguments; the fallbacks 50 and 0 must equal the schema defaults, and
// absent optional texts become empty strings.
NotificationQuery query_of(const ToolArguments& a) {
  NotificationQuery q;
  q.limit = a.integer("limit", 50);
  q.offset = a.integer("offset", 0);
  q.text_to_search = a.optional_text("text_to_search");
  q.pipeline_id = a.optional_text("pipeline_id");
  q.agent_id = a.optional_text("agent_id");
  q.entity_id = a.optional_text("entity_id");
  q.group_id = a.optional_text("group_id");
  // choice_list upper-cases, so ["warning"] reads as WARNING; an absent level gives an empty list.
  q.levels = a.choice_list("level", kLevels);
  q.from_date = a.optional_text("from_date");
  q.to_date = a.optional_text("to_date");
  return q;
}

// One id: the single-notification call; several: the list call; none: all.
Json mark_read(const HubSession& hub, const std::vector<std::string>& ids) {
  // Checked in this order: ["a"] uses the single call, [] marks everything, and ["a","b"] uses the
  // list call.
  if (ids.size() == 1) return mark_notification_read(hub, ids.front());
  if (ids.empty()) return mark_all_notifications_read(hub);
  return mark_notifications_read(hub, ids);
}

}  // namespace

void add_notification_tools(ToolRegistry& r) {
  // Every filter is optional, so the tool can be called with no arguments at all.
  r.add({"get_notifications", "Search the hub's notifications with optional filters, one page at a time.",
         {optional_integer("limit", "Page size", 50), optional_integer("offset", "Index of the first notification", 0),
          optional_text("text_to_search", "Text the message must contain"),
          optional_text("pipeline_id", kPipelineIdText), optional_text("agent_id", kAgentIdText),
          optional_text("entity_id", kEntityIdText), optional_text("group_id", "Entity group ID"),
          choice_list("level", "Levels to include", kLevels),
          optional_text("from_date", "Earliest creation time (ISO-8601 date-time)"),
          optional_text("to_date", "Latest creation time (ISO-8601 date-time)")},
         ToolHints::reads(), [](const ToolCall& c) { return format_answer(get_notifications(c.hub, query_of(c.args))); }});
  r.add({"get_notification", "Get one notification by ID.", {required_text("notification_id", "Notification ID")},
         ToolHints::reads(),
         [](const ToolCall& c) { return format_answer(get_notification(c.hub, c.args.text("notification_id"))); }});
  // No arguments; the counts come straight from the hub.
  r.add({"get_notification_count", "Count the hub's notifications (total and unread).", {}, ToolHints::reads(),
         [](const ToolCall& c) { return format_answer(get_notification_count(c.hub)); }});
  // The list is required so that marking all needs an explicit empty list; a call without
  // notification_ids raises ArgumentError instead.
  r.add({"mark_notifications_read",
         "Mark one or more notifications as read by ID. Pass an empty list to mark ALL notifications as read.",
         {text_list("notification_ids", "Notification IDs; an empty list means every notification", true)},
         ToolHints::changes(false, true), [](const ToolCall& c) {
           return format_answer(mark_read(c.hub, c.args.required_text_list("notification_ids")));
         }});
}

}  // namespace qv::mcp
