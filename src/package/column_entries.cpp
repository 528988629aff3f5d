/*
 * Turns stored column records into tables-list entries. ordered_columns fixes the order for both
 * entry forms. explicit_column_entries pairs each ordered source column with a target column,
 * through the mapping matrix when there is one and by position otherwise, and takes the target's
 * name and type where found. chain_column_entry converts one column on its own. Both forms share
 * add_metadata, which reads each property under two names and writes 0 or false when it is
 * missing.
 */
#include "package/column_entries.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <unordered_map>

#include "log/log.h"
#include "package/field_reading.h"

namespace qv::package {
namespace {

// Only a JSON boolean true counts; the text "true" or the number 1 does not.
bool is_true(const Json& v) { return v.is_boolean() && v.get<bool>(); }

// A numeric property under its current or older name, 0 when neither is set.
Json numeric_or_zero(const Json& column, const char* first, const char* second) {
  // A null from first_of means neither name gave a value, and 0 is written.
  const Json& v = first_of(column, first, second);
  return v.is_null() ? Json(0) : v;
}

// Column metadata shared by both entry forms, after the leading name members.
void add_metadata(Json& entry, const Json& column) {
  entry["dataLength"] = numeric_or_zero(column, "charMaxLength", "dataLength");
  entry["numericPrecision"] = numeric_or_zero(column, "numPrec", "numericPrecision");
  entry["numericScale"] = numeric_or_zero(column, "numScale", "numericScale");
  const Json& nullable = member(column, "isNullable");
  // A missing isNullable is written as false.
  entry["isNullable"] = nullable.is_null() ? Json(false) : nullable;
  entry["isPK"] = column_is_key(column);
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Of the target columns sharing one id, the one named like the source column
// (ignoring case), else the first.
const Json* pick_target(const std::vector<const Json*>& candidates, const std::string& source_name) {
  // With one candidate the name check is skipped. For example, targets "ID" and "Name" sharing one
  // id with source "name" pick "Name"; with no name match the first in target order wins.
  if (candidates.size() > 1)
    for (const Json* t : candidates)
      if (truthy(member(*t, "name")) && lower(text_of((*t)["name"])) == lower(source_name)) return t;
  return candidates.front();
}

}  // namespace

bool column_is_key(const Json& column) {
  return is_true(member(column, "isPK")) || is_true(member(column, "isPrimaryKey"));
}

std::vector<std::string> key_column_names(const Json& columns) {
  std::vector<std::string> names;
  std::set<std::string> seen;
  if (!columns.is_array()) return names;
  for (const auto& c : columns) {
    if (!c.is_object() || !column_is_key(c)) continue;
    const Json& name = member(c, "name");
    if (!truthy(name)) continue;
    std::string text = text_of(name);
    // Later columns with an already seen name are dropped, keeping the first occurrence's place.
    if (seen.insert(text).second) names.push_back(text);
  }
  return names;
}

const Json& column_type(const Json& column) { return first_of(column, "dataType", "type"); }

std::vector<const Json*> ordered_columns(const Json& columns) {
  struct Keyed {
    long long key;
    const Json* column;
  };
  std::vector<Keyed> keyed;
  if (!columns.is_array()) return {};
  long long place = 0;
  for (const auto& c : columns) {
    ++place;
    if (!c.is_object()) continue;
    std::optional<long long> key;
    const Json& ordinal = member(c, "ordinalPosition");
    // An ordinalPosition of 0 is falsy and falls to id, then to the 1-based place; place also
    // counts non-object entries. For example, a first column with ordinalPosition 3 and a second
    // with only id 1 sort second, then first.
    if (truthy(ordinal)) key = whole_number(ordinal);
    if (!key) key = whole_number(member(c, "id"));
    keyed.push_back({key.value_or(place), &c});
  }
  // Stable, so columns with equal keys, such as a fallback place equal to another's ordinal, keep
  // their list order.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
  std::vector<const Json*> out;
  out.reserve(keyed.size());
  for (const auto& k : keyed) out.push_back(k.column);
  return out;
}

Json explicit_column_entries(const Json& source_columns, const Json& target_columns, const Json& mapping_matrix,
                             const std::string& table_name) {
  const std::vector<const Json*> sources = ordered_columns(source_columns);
  const std::vector<const Json*> targets = ordered_columns(target_columns);
  const bool with_matrix = mapping_matrix.is_array() && !mapping_matrix.empty();

  // Entity creation gives a target column the id of a same-named existing
  // column, so two target columns may share an id: all are kept per id.
  std::unordered_map<std::string, std::vector<const Json*>> target_by_id;
  // emplace ignores later pairs for the same source id.
  std::unordered_map<std::string, std::string> target_id_of_source;  // first pair wins
  if (with_matrix) {
    for (const Json* t : targets)
      if (!member(*t, "id").is_null()) target_by_id[text_of((*t)["id"])].push_back(t);
    for (const auto& pair : mapping_matrix)
      if (pair.is_object() && !member(pair, "sourceColumnId").is_null())
        target_id_of_source.emplace(text_of(pair["sourceColumnId"]), text_of(member(pair, "targetColumnId")));
  } else if (!sources.empty()) {
    // Logged only when there are source columns to map.
    log_info("No columnsMappingMatrix for " + table_name + "; using positional fallback");
  }

  Json entries = Json::array();
  for (size_t i = 0; i < sources.size(); ++i) {
    const Json& column = *sources[i];
    const Json& name = member(column, "name");
    const Json& id = member(column, "id");
    // Skipped columns still use up an index, so positional pairing stays by place and
    // ordinalPosition leaves a gap, for example 1, 3 when the second column has no name.
    if (!truthy(name) || id.is_null()) continue;
    Json target_name = name;
    Json type = column_type(column);
    const Json* target = nullptr;
    if (with_matrix) {
      auto pair = target_id_of_source.find(text_of(id));
      if (pair != target_id_of_source.end()) {
        auto t = target_by_id.find(pair->second);
        // A missing pair or an unknown target id leaves target null, so the source's name and type
        // are kept.
        if (t != target_by_id.end()) target = pick_target(t->second, text_of(name));
      }
    } else if (i < targets.size()) {
      target = targets[i];
    }
    if (target) {
      if (truthy(member(*target, "name"))) target_name = (*target)["name"];
      // A target type, when present, replaces the source type.
      if (!column_type(*target).is_null()) type = column_type(*target);
    }
    if (type.is_null())
      log_warning("Column '" + text_of(name) + "' in table '" + table_name +
                  "' has no data type in stored entity data (legacy entity with unserialised DataTypeInterface). "
                  "The type field will be null in the export; use a recent version of Quorvia or re-create the "
                  "entity to populate the type.");
    Json entry = Json::object();
    entry["source"] = name;
    entry["target"] = std::move(target_name);
    // Entity creation reads a mapping element's target type only from
    // targetDataType, so a target type other than the source's is written
    // there too: created again, the entity keeps the same target type.
    const Json& source_type = column_type(column);
    // For example, a source of VARCHAR mapped to a TEXT target writes type TEXT and targetDataType
    // TEXT; equal types write no targetDataType.
    const bool overridden = target && !type.is_null() && !source_type.is_null() && type != source_type;
    entry["type"] = type;
    if (overridden) entry["targetDataType"] = std::move(type);
    // The metadata always comes from the source column, never from the target.
    add_metadata(entry, column);
    entry["id"] = id;
    entry["ordinalPosition"] = static_cast<long long>(i + 1);
    entry["charSet"] = member(column, "charSet");
    entries.push_back(std::move(entry));
  }
  return entries;
}

Json chain_column_entry(const Json& column) {
  Json entry = Json::object();
  entry["name"] = member(column, "name");
  entry["type"] = column_type(column);
  add_metadata(entry, column);
  entry["id"] = member(column, "id");
  const Json& ordinal = member(column, "ordinalPosition");
  const Json& position = member(column, "position");
  // A falsy ordinalPosition, zero or missing, falls to position and then to id.
  entry["ordinalPosition"] = truthy(ordinal) ? ordinal : truthy(position) ? position : member(column, "id");
  entry["charSet"] = member(column, "charSet");
  return entry;
}

}  // namespace qv::package
