/*
 * Picks a target native data type for a source column type by going through the neutral type named
 * by each matrix entry's quorviaDataType member. map_data_type first keeps a type the existing
 * target table already uses. Otherwise it finds the source entry for the type and looks for the
 * target entry with the same neutral type. Failing that, it falls back through the target's
 * compatibility groups and then the source's own default. The helpers read members defensively, so
 * malformed node information yields empty lists or texts instead of exceptions.
 * extract_target_column_types builds the set that map_data_type's last argument expects.
 */
#include "config/type_mapping.h"

#include <unordered_map>

#include "log/log.h"

namespace qv {

namespace {

// One shared empty array, so the helpers can return a reference when node information has no
// usable matrix.
const Json& empty_list() {
  static const Json list = Json::array();
  return list;
}

// The node information's dataTypesMatrix, or an empty list.
const Json& matrix_of(const Json& node_info) {
  if (!node_info.is_object()) return empty_list();
  auto it = node_info.find("dataTypesMatrix");
  if (it == node_info.end() || !it->is_array()) return empty_list();
  return *it;
}

// Empty text for a non-object entry, a missing key or a non-string value, so callers only test for
// emptiness.
std::string text_member(const Json& entry, const char* key) {
  if (!entry.is_object()) return {};
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// Comparison is exact and case-sensitive, and non-string items in supportedTypes are skipped.
bool lists_type(const Json& entry, const std::string& type) {
  if (!entry.is_object()) return false;
  auto it = entry.find("supportedTypes");
  if (it == entry.end() || !it->is_array()) return false;
  for (const Json& t : *it)
    if (t.is_string() && t.get_ref<const std::string&>() == type) return true;
  return false;
}

// First entry with the given neutral type, or nullptr.
const Json* entry_for_neutral(const Json& matrix, const std::string& neutral) {
  // An empty neutral text matches the first object without a quorviaDataType member, because
  // text_member reads a missing member as empty.
  for (const Json& e : matrix)
    if (e.is_object() && text_member(e, "quorviaDataType") == neutral) return &e;
  return nullptr;
}

}  // namespace

std::set<std::string> extract_target_column_types(const Json& target_columns) {
  std::set<std::string> types;
  // A null or empty value gives an empty set, which makes map_data_type skip its keep-as-is check.
  if (target_columns.is_null() || target_columns.empty()) return types;
  auto collect = [&types](const Json& column) {
    if (!column.is_object()) return;
    std::string type = text_member(column, "dataType");
    // Example: {"dataType": "", "type": "INT"} gives INT, since an empty dataType falls through to
    // type.
    if (type.empty()) type = text_member(column, "type");
    if (!type.empty()) types.insert(type);
  };
  if (target_columns.is_object()) {
    auto it = target_columns.find("columns");
    if (it != target_columns.end() && it->is_array()) {
      for (const Json& c : *it) collect(c);
    } else {
      // An object without a columns array is read as a name-to-column map, and its keys are
      // ignored.
      for (const auto& [name, c] : target_columns.items()) collect(c);
    }
  } else if (target_columns.is_array()) {
    for (const Json& c : target_columns) collect(c);
  }
  return types;
}

std::string map_data_type(const std::string& source_type, const Json& source_node_info,
                          const Json& target_node_info,
                          const std::set<std::string>& existing_target_types) {
  // Membership is exact: with {"VARCHAR"} in the set, "varchar" still goes through the matrices.
  if (!existing_target_types.empty() && existing_target_types.count(source_type)) {
    log_debug("map_data_type: source type '" + source_type +
              "' already present in target table, keeping as-is");
    return source_type;
  }
  const Json& source_matrix = matrix_of(source_node_info);
  const Json& target_matrix = matrix_of(target_node_info);

  const Json* source_entry = nullptr;
  // The first object that lists the type in supportedTypes or names it as its neutral type wins,
  // so matrix order decides between overlapping entries.
  for (const Json& e : source_matrix) {
    if (!e.is_object()) continue;
    if (lists_type(e, source_type) || text_member(e, "quorviaDataType") == source_type) {
      source_entry = &e;
      break;
    }
  }

  if (!source_entry) {
    log_warning("map_data_type: no source mapping for '" + source_type +
                "'. Falling back to target's STRING defaultType.");
    // Without a STRING entry or its defaultType, the source text is returned unchanged.
    const Json* string_entry = entry_for_neutral(target_matrix, "STRING");
    if (!string_entry) return source_type;
    std::string def = text_member(*string_entry, "defaultType");
    return def.empty() ? source_type : def;
  }

  // This is empty when the source entry has no quorviaDataType, and the lookup then matches a
  // target entry that also lacks one.
  const std::string neutral = text_member(*source_entry, "quorviaDataType");
  if (const Json* target_entry = entry_for_neutral(target_matrix, neutral)) {
    std::string def = text_member(*target_entry, "defaultType");
    if (!def.empty()) {
      log_debug("map_data_type: mapping '" + source_type + "' (quorviaDataType=" + neutral +
                ") -> target defaultType '" + def + "'");
      return def;
    }
  }

  // Compatibility groups: the first category holding the neutral type is the
  // only one tried.
  if (target_node_info.is_object()) {
    auto compat = target_node_info.find("dataTypeCompatibilityMatrix");
    if (compat != target_node_info.end() && compat->is_object()) {
      // Unlike entry_for_neutral, a later entry with the same neutral type overwrites an earlier
      // one here.
      std::unordered_map<std::string, const Json*> by_neutral;  // last entry wins
      for (const Json& e : target_matrix)
        if (e.is_object()) by_neutral[text_member(e, "quorviaDataType")] = &e;
      for (const auto& [category, members] : compat->items()) {
        if (!members.is_array()) continue;
        bool holds = false;
        for (const Json& m : members)
          if (m.is_string() && m.get_ref<const std::string&>() == neutral) holds = true;
        if (!holds) continue;
        for (const Json& m : members) {
          if (!m.is_string()) continue;
          const std::string& candidate = m.get_ref<const std::string&>();
          // The neutral type itself was already tried above, so it is skipped; members without a
          // target entry or a defaultType are passed over.
          if (candidate == neutral) continue;
          auto found = by_neutral.find(candidate);
          if (found == by_neutral.end()) continue;
          std::string def = text_member(*found->second, "defaultType");
          if (def.empty()) continue;
          log_debug("map_data_type: no exact target mapping for quorviaDataType '" + neutral +
                    "'; using compatibility group '" + category + "' member '" + candidate +
                    "' -> '" + def + "'");
          return def;
        }
        // Example: with groups numeric [INT, BIGINT] and wide [INT, DECIMAL] and neutral INT, only
        // numeric is searched; if BIGINT has no default, DECIMAL is never tried.
        break;
      }
    }
  }

  log_warning("map_data_type: no target mapping for quorviaDataType '" + neutral +
              "'. Using source's defaultType.");
  // As a last resort this uses the source entry's own defaultType, or else the source text as
  // given.
  std::string def = text_member(*source_entry, "defaultType");
  return def.empty() ? source_type : def;
}

}  // namespace qv
