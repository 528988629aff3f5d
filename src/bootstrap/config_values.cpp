/*
 * Lenient accessors: missing keys and wrong shapes give "", {} or [] instead of throwing. E.g. a
 * port written as 5432 reads as the text "5432".
 */
#include "bootstrap/config_values.h"

namespace qv {

std::string config_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  return to_json_text(value);
}

std::string config_text(const Json& map, const char* key) {
  // A non-map container gives "", just like a missing key.
  if (!map.is_object()) return "";
  auto it = map.find(key);
  return it == map.end() ? "" : config_text(*it);
}

Json config_map(const Json& map, const char* key) {
  if (!map.is_object()) return Json::object();
  auto it = map.find(key);
  return it != map.end() && it->is_object() ? *it : Json::object();
}

Json config_list(const Json& map, const char* key) {
  if (!map.is_object()) return Json::array();
  auto it = map.find(key);
  return it != map.end() && it->is_array() ? *it : Json::array();
}

}  // namespace qv
