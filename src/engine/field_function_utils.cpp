/*
 * Translates field-function expressions between the tables-list form and the hub form using one
 * recursive copy. The copy drops UI-only keys and renames the charset key, but only in maps that
 * carry a type. Building goes from a table entry's columns to hub functions keyed by target column
 * id. Attaching goes the other way, from stored functions back onto column mapping entries, and
 * resolves ids to names through the target columns.
 */
#include "engine/field_function_utils.h"

#include <array>
#include <string>
#include <string_view>

#include "core/text.h"
#include "log/log.h"

namespace qv {
namespace {

// These keys are dropped from typed maps in both directions. The array size must equal the number
// of names listed.
constexpr std::array<std::string_view, 6> kUiOnlyKeys = {
    "default", "options", "validationRegex", "isTechnicalField", "requireUserInput",
    "requiresUserInput"};

bool is_ui_only_key(const std::string& key) {
  for (auto k : kUiOnlyKeys)
    if (key == k) return true;
  return false;
}

// Copies `value`, cleaning every map that has a `type` of its own: UI-only
// keys dropped, `from` renamed to `to` in place. Maps without `type` are
// copied as written (their nested typed maps are still cleaned).
Json convert(const Json& value, const char* from, const char* to) {
  // Lists are converted element by element, and scalars come back unchanged.
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(convert(item, from, to));
    return out;
  }
  if (!value.is_object()) return value;
  // An untyped map keeps all of its keys, but its values are still converted recursively.
  if (!value.contains("type")) {
    Json out = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = convert(it.value(), from, to);
    return out;
  }
  // Example with from charsetName: {type, charsetName, default} becomes {type, charset}.
  Json out = Json::object();
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (is_ui_only_key(it.key())) continue;
    const std::string key = it.key() == from ? std::string(to) : it.key();
    out[key] = convert(it.value(), from, to);
  }
  return out;
}

// Strings come back without quotes, null as empty, and anything else as its JSON text, so a target
// of 5 is compared as "5".
std::string element_text(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  return v.dump();
}

// Name of the target column an element of a `columns` list writes to.
std::string element_target_name(const Json& element) {
  // A null target falls back to source, then to name. An element with none of these gives empty,
  // and the caller passes over it.
  if (element.contains("target") && !element["target"].is_null()) return element_text(element["target"]);
  if (element.contains("source")) return element_text(element["source"]);
  if (element.contains("name")) return element_text(element["name"]);
  return "";
}

}  // namespace

Json normalize_field_function_expression(const Json& expression) {
  // Input without a type is answered with null, which the builder treats as no function.
  if (!expression.is_object() || !expression.contains("type")) return nullptr;
  return convert(expression, "charsetName", "charset");
}

Json field_function_expression_to_yaml(const Json& expression) {
  // Unlike the normalizer, a non-map value is returned as it is rather than as null.
  if (!expression.is_object()) return expression;
  return convert(expression, "charset", "charsetName");
}

Json build_field_functions_for_entity_type(const Json& columns, const Json& target_columns,
                                           const Json& target_table_id) {
  Json functions = Json::array();
  // Without a target table id no function can be addressed, so the result stays empty.
  if (target_table_id.is_null() || !columns.is_array()) return functions;

  // Target columns by lower-cased name (alias when the name is empty).
  std::vector<std::pair<std::string, const Json*>> by_name;
  // A column with an empty name falls back to its alias, and a column with neither cannot be
  // matched. The lookup is a linear scan, so the first column with a given lower-cased name wins.
  if (target_columns.is_array()) {
    for (const auto& col : target_columns) {
      if (!col.is_object()) continue;
      std::string name = element_text(col.value("name", Json()));
      if (name.empty()) name = element_text(col.value("alias", Json()));
      if (!name.empty()) by_name.emplace_back(to_lower(name), &col);
    }
  }
  auto find_column = [&](const std::string& name) -> const Json* {
    const std::string key = to_lower(name);
    for (const auto& [n, col] : by_name)
      if (n == key) return col;
    return nullptr;
  };

  std::vector<Json> used_ids;
  for (const auto& element : columns) {
    if (!element.is_object()) continue;
    const Json expression_raw = element.value("expression", Json());
    if (!expression_raw.is_object() || expression_raw.empty()) continue;
    Json expression = normalize_field_function_expression(expression_raw);
    if (expression.is_null()) continue;
    const std::string name = element_target_name(element);
    if (name.empty()) continue;
    const Json* column = find_column(name);
    if (!column || !column->contains("id") || (*column)["id"].is_null()) continue;
    const Json& id = (*column)["id"];
    // There is one function per column id. A later element that maps to the same column, even
    // under a different case, is dropped, so the first in list order wins.
    bool taken = false;
    for (const auto& u : used_ids) taken = taken || u == id;
    if (taken) continue;
    used_ids.push_back(id);
    Json fn = Json::object();
    fn["columnId"] = id;
    fn["tableOrObjectId"] = target_table_id;
    fn["expression"] = std::move(expression);
    functions.push_back(std::move(fn));
  }
  return functions;
}

void attach_field_functions_to_column_entries(Json& entries, const Json& field_functions,
                                              const Json& target_columns) {
  // An entries value that is not a list is replaced by an empty list, so functions can still be
  // appended.
  if (!entries.is_array()) entries = Json::array();
  if (!field_functions.is_array()) return;
  for (const auto& fn : field_functions) {
    if (!fn.is_object() || !fn.contains("expression")) continue;
    const Json column_id = fn.value("columnId", Json());
    const Json* column = nullptr;
    if (target_columns.is_array()) {
      // Ids are compared as JSON values, so 7 and "7" do not match.
      for (const auto& col : target_columns)
        if (col.is_object() && col.contains("id") && col["id"] == column_id) {
          column = &col;
          break;
        }
    }
    if (!column) {
      log_debug("Field function on unknown target column id " + column_id.dump() + " skipped");
      continue;
    }
    const std::string name = element_text(column->value("name", Json()));
    // A column without a name can be neither placed nor appended, so its function is dropped
    // without a log line.
    if (name.empty()) continue;
    Json yaml_expression = field_function_expression_to_yaml(fn["expression"]);
    bool placed = false;
    // Only the first entry whose target equals the name, in any case, gets the expression, and it
    // replaces any expression already there.
    for (auto& entry : entries) {
      if (entry.is_object() && entry.contains("target") && equals_ci(element_text(entry["target"]), name)) {
        entry["expression"] = yaml_expression;
        placed = true;
        break;
      }
    }
    if (placed) continue;
    // With no matching entry, a target-only entry is appended. It carries the column's dataType as
    // type only when that is a non-empty string.
    Json entry = Json::object();
    entry["target"] = name;
    entry["expression"] = std::move(yaml_expression);
    const Json type = column->value("dataType", Json());
    if (type.is_string() && !type.get<std::string>().empty()) entry["type"] = type;
    entries.push_back(std::move(entry));
  }
}

}  // namespace qv
