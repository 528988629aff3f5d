/*
 * Classifies each entity status by reading its flags loosely, then groups entity ids under their
 * status word in one pass. A status that is not an object reads as having no members, so it still
 * counts toward total_entities and lands in "hold" with id "?".
 */
#include "mcp/health_summary.h"

namespace qv::mcp {
namespace {

// "Set" the way a loosely typed reader sees it: not null, false, zero or empty.
bool is_set(const Json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  // Any non-zero number counts as set: errorState 0 is unset, 2 is set.
  if (v.is_number()) return v.get<double>() != 0.0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  return true;
}

const Json& member(const Json& map, const char* key) {
  // A static null lets the function return a reference that stays valid after it returns.
  static const Json null_value;
  if (!map.is_object()) return null_value;
  auto it = map.find(key);
  return it == map.end() ? null_value : *it;
}

}  // namespace

std::string entity_health(const Json& status) {
  // Error is checked first, so a status with both errorState and isSyncActive set reads "error".
  if (is_set(member(status, "errorState"))) return "error";
  if (is_set(member(status, "isSyncActive")) || is_set(member(status, "isMigrationActive"))) return "active";
  return "hold";
}

Json pipeline_health_summary(const std::string& pipeline_id, const Json& statuses) {
  const Json list = statuses.is_array() ? statuses : Json::array();
  Json by_status = Json::object();
  for (const auto& status : list) {
    std::string word = entity_health(status);
    const Json& id = member(status, "entityId");
    if (!by_status.contains(word)) by_status[word] = Json::array();
    by_status[word].push_back(id.is_null() ? Json("?") : id);
  }
  return Json{{"pipeline_id", pipeline_id}, {"total_entities", list.size()}, {"by_status", by_status}};
}

}  // namespace qv::mcp
