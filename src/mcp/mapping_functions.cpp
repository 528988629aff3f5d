/*
 * Lists user-defined functions across mapping entities. mapping_function_list accepts either a
 * bare list or an object holding "entities", and unwraps each item's "entity". collect walks each
 * entity's whole tree and merges every "udf" entry into one object keyed by the text of its name.
 * It records each entity name at most once per function.
 */
#include "mcp/mapping_functions.h"

#include <algorithm>
#include <string>

namespace qv::mcp {
namespace {

std::string text_of(const Json& v) {
  // Non-string values use their JSON text, so a name of 7 and a name of "7" merge under the same
  // key "7".
  if (v.is_string()) return v.get<std::string>();
  return to_json_text(v);
}

bool non_empty(const Json& v) {
  if (v.is_null()) return false;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  // Numbers always count as present here, even 0, so an id of 0 names the entity "0".
  if (v.is_boolean()) return v.get<bool>();
  return true;
}

std::string entity_name(const Json& entity) {
  if (!entity.is_object()) return "unknown";
  for (const char* key : {"entityName", "id"}) {
    auto it = entity.find(key);
    // entityName is preferred, and an empty one falls back to id. With neither, the entity is
    // named "unknown".
    if (it != entity.end() && non_empty(*it)) return text_of(*it);
  }
  return "unknown";
}

// Adds the functions of every "udf" list below `node` (depth is bounded by
// the JSON reader's nesting limit).
void collect(const Json& node, const std::string& entity, Json& functions) {
  if (node.is_object()) {
    for (const auto& [key, value] : node.items()) {
      if (key == "udf" && value.is_array()) {
        for (const auto& udf : value) {
          if (!udf.is_object() || !udf.contains("name") || !non_empty(udf["name"])) continue;
          std::string key_text = text_of(udf["name"]);
          // The first occurrence fixes the name and type. Later entries with the same key only add
          // users.
          if (!functions.contains(key_text))
            functions[key_text] = {{"name", udf["name"]},
                                   {"type", udf.value("type", Json(nullptr))},
                                   {"usedByEntities", Json::array()}};
          Json& users = functions[key_text]["usedByEntities"];
          if (std::find(users.begin(), users.end(), Json(entity)) == users.end()) users.push_back(entity);
        }
      }
      // The walk also descends into the udf list itself, so udf lists nested inside a function
      // entry are collected as well.
      collect(value, entity, functions);
    }
  } else if (node.is_array()) {
    for (const auto& item : node) collect(item, entity, functions);
  }
}

}  // namespace

Json mapping_function_list(const Json& answer) {
  Json items = Json::array();
  if (answer.is_array())
    items = answer;
  else if (answer.is_object() && answer.contains("entities") && answer["entities"].is_array())
    items = answer["entities"];
  Json functions = Json::object();
  for (const auto& item : items) {
    // Items carrying an "entity" member are unwrapped; any other item is treated as the entity
    // itself.
    const Json& entity = item.is_object() && item.contains("entity") ? item["entity"] : item;
    collect(entity, entity_name(entity), functions);
  }
  Json out = Json::array();
  for (const auto& [key, entry] : functions.items()) out.push_back(entry);
  return out;
}

}  // namespace qv::mcp
