/*
 * Turns one table entry's discovered columns and its optional YAML columns list into source and
 * target column definitions. shape_source_columns runs first and returns a SourceShape holding
 * source columns, key columns and, for untyped exported documents, a legacy type map.
 * shape_target_columns then passes that shape and the existing target answer to TargetBuilder,
 * which builds the mapping matrix, target columns, target-only columns, key flags and field
 * functions in that order. The columns list takes one of three forms, told apart by its first
 * element: a mapping list, a whitelist, or neither, in which case every discovered column is used.
 * The public text, key, lookup and override helpers here are also used by the chain builder.
 */
#include "core/json_fields.h"
#include "engine/column_shaping.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>

#include "config/discovery.h"
#include "config/type_mapping.h"
#include "core/errors.h"
#include "core/secrets.h"
#include "core/text.h"
#include "engine/field_function_utils.h"
#include "log/log.h"

namespace qv {
namespace {

// Returns a copy of the member, or fallback when has_value rejects it.
Json member_or(const Json& map, const char* key, Json fallback) {
  return has_value(map, key) ? map[key] : fallback;
}

std::string text_member(const Json& map, const char* key) {
  return has_value(map, key) ? scalar_text(map[key]) : std::string();
}

// The discovered column's data type (`dataType`, on some hubs `type`).
Json discovered_type(const Json& column) {
  if (has_value(column, "dataType")) return column["dataType"];
  return member_or(column, "type", nullptr);
}

// Python-style truth: null, false, zero, empty strings and empty arrays or objects are false.
bool truthy(const Json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) return !v.get<std::string>().empty();
  return !v.empty();
}

std::string critical_key_message(const std::string& key, const std::string& table, const std::string& schema) {
  return "CRITICAL ERROR: Key '" + key + "' not found in discovery or columns_def for table '" + table +
         "' in schema '" + schema +
         "'. This key is required by the YAML configuration but does not exist in the source database "
         "discovery.";
}

// Source column from a discovered column.
Json source_column_from(const Json& d, const std::string& name, const std::string& alias, const Json& entry,
                        bool nullable_default, const std::string& table_name) {
  Json col = Json::object();
  col["id"] = require_column_id(d, table_name);
  col["position"] = member_or(d, "position", 0);
  col["name"] = name;
  col["alias"] = alias;
  col["dataType"] = discovered_type(d);
  // A column is a key when discovery flags it or the entry's keys list names it in any case; the
  // key pass in shape_source_columns may also set the flag later.
  col["isPK"] = coerce_is_pk(d.value("isPK", Json())) || keys_listed(entry, name);
  col["isIdentity"] = member_or(d, "isIdentity", false);
  // Whitelist callers pass true here, so a whitelisted column without a discovered isNullable
  // counts as nullable, unlike on the other paths.
  col["isNullable"] = member_or(d, "isNullable", nullable_default);
  enrich_column(col, d);
  return col;
}

// Key columns carry only id, position, name, alias, type and detail members; the name keeps the
// discovered spelling while alias carries the target name.
Json key_column_from(const Json& d, const std::string& alias, const std::string& table_name) {
  Json col = Json::object();
  col["id"] = require_column_id(d, table_name);
  col["position"] = member_or(d, "position", 0);
  col["name"] = d.value("name", Json());
  col["alias"] = alias;
  col["dataType"] = discovered_type(d);
  enrich_column(col, d);
  return col;
}

// Existing target table columns, looked up by name in any case.
struct ExistingColumns {
  // Pairs of lower-cased name and column in answer order; find returns the first match.
  std::vector<std::pair<std::string, const Json*>> by_name;  // lower-cased name
  std::set<std::string> types;
  const Json* find(const std::string& name) const {
    const std::string key = to_lower(name);
    for (const auto& [n, c] : by_name)
      if (n == key) return c;
    return nullptr;
  }
};

// Columns without a name are left out of the index. A null answer is passed to
// extract_target_column_types as an empty object.
ExistingColumns index_existing(const Json& answer) {
  ExistingColumns out;
  if (answer.is_object() && answer.contains("columns") && answer["columns"].is_array()) {
    for (const auto& c : answer["columns"])
      if (c.is_object() && has_value(c, "name")) out.by_name.emplace_back(to_lower(scalar_text(c["name"])), &c);
  }
  out.types = extract_target_column_types(answer.is_null() ? Json::object() : answer);
  return out;
}

// Null, and any value whose text is empty, become nullopt; any other scalar, including 0, keeps
// its text.
std::optional<std::string> non_empty(const Json& v) {
  if (v.is_null()) return std::nullopt;
  std::string s = scalar_text(v);
  if (s.empty()) return std::nullopt;
  return s;
}

// The entry's `columns` list, or an empty list.
const Json& columns_of(const Json& entry) {
  // A static empty array lets the function return a reference in both cases.
  static const Json empty = Json::array();
  if (entry.is_object()) {
    auto it = entry.find("columns");
    if (it != entry.end() && it->is_array()) return *it;
  }
  return empty;
}

// Builds the pieces of one table's target side.
class TargetBuilder {
 public:
  // columns_ refers into in.entry, and in_ and src_ are references, so the inputs and the source
  // shape must outlive the builder.
  TargetBuilder(const ColumnShapingInputs& in, const SourceShape& src, const ExistingTarget& existing)
      : in_(in), src_(src), existing_(index_existing(existing.answer)), rediscover_(existing.rediscover),
        columns_(columns_of(*in.entry)), overrides_(target_type_overrides(*in.entry)) {}

  // Target-only columns start with isPK false and are appended before key painting, so a key may
  // still flag them; field functions are built after painting so they see the final column list.
  TargetShape build() {
    TargetShape out;
    build_matrix(out);
    if (!overrides_.empty())
      log_info(fmt::format("Table {}: applying {} user-declared targetDataType overrides", in_.table_name,
                           overrides_.size()));
    out.target_columns = build_target_columns();
    add_target_only_columns(out.target_columns);
    paint_target_keys(out.target_columns);
    out.field_functions =
        build_field_functions_for_entity_type(columns_, out.target_columns, in_.target_table_id);
    if (!out.field_functions.empty())
      log_info(fmt::format("Table {}: attaching {} field function(s) on target entityType", in_.table_name,
                           out.field_functions.size()));
    return out;
  }

 private:
  // Only a boolean true counts; a string "true" leaves the schema locked.
  bool unlocked() const { return (*in_.entry).value("unlockedSchema", Json()) == Json(true); }

  // An empty mapping result becomes nullopt so callers can fall through to other type sources.
  std::optional<std::string> mapped_type(const Json& source_type) const {
    std::string t = source_type.is_null() ? std::string() : scalar_text(source_type);
    std::string mapped = map_data_type(t, (*in_.source_node_info), (*in_.target_node_info), existing_.types);
    if (mapped.empty()) return std::nullopt;
    return mapped;
  }

  std::optional<std::string> override_for(const std::string& source_name) const {
    auto it = overrides_.find(to_lower(source_name));
    if (it == overrides_.end()) return std::nullopt;
    return it->second;
  }

  Json existing_or_source_id(const Json* existing, const Json& src) const {
    if (existing && has_value(*existing, "id")) return (*existing)["id"];
    return require_column_id(src, in_.table_name);
  }

  // Existing target properties take precedence: the existing id, isNullable and detail members
  // win. isPK is true when the existing column, discovery or the keys list says so, and isIdentity
  // is true when the existing column says so, else it copies the source value. Detail members come
  // from the existing column whenever one is present, not from the source.
  Json target_column(const Json& src, const std::string& target_name, Json position,
                     const std::optional<std::string>& type, const Json* existing) const {
    Json col = Json::object();
    col["id"] = existing_or_source_id(existing, src);
    col["position"] = std::move(position);
    col["name"] = target_name;
    col["alias"] = target_name;
    col["dataType"] = type ? Json(*type) : Json(nullptr);
    const std::string src_name = text_member(src, "name");
    col["isPK"] = (existing && coerce_is_pk(existing->value("isPK", Json()))) ||
                  coerce_is_pk(src.value("isPK", Json())) || keys_listed((*in_.entry), src_name);
    if (existing && existing->value("isIdentity", Json()) == Json(true))
      col["isIdentity"] = true;
    else
      col["isIdentity"] = member_or(src, "isIdentity", false);
    if (existing && existing->contains("isNullable"))
      col["isNullable"] = (*existing)["isNullable"];
    else
      col["isNullable"] = member_or(src, "isNullable", false);
    enrich_column(col, existing ? *existing : src);
    return col;
  }

  // The type rule of a mapping list: existing type, else mapped; the
  // override; the legacy type map as a last resort.
  std::optional<std::string> mapping_list_type(const Json& src, const Json* existing) const {
    // An existing column contributes only its non-empty dataType, and a mapped source type is used
    // only when there is no existing column at all, so an existing column with an empty type
    // yields nothing here. Example: a column absent from the target and discovered as int gets
    // map_data_type's result. A targetDataType override for that name then replaces it. If both
    // gave nothing, the legacy map from an untyped export is tried by exact discovered name.
    std::optional<std::string> type;
    if (existing)
      type = non_empty(existing->value("dataType", Json()));
    else
      type = mapped_type(discovered_type(src));
    const std::string name = text_member(src, "name");
    if (auto o = override_for(name)) type = o;
    if (!type && src_.legacy_types) {
      auto it = src_.legacy_types->find(name);
      if (it != src_.legacy_types->end()) type = mapped_type(Json(it->second));
    }
    return type;
  }

  // Falls back to the source column's own id, which is null when it has none.
  Json target_id_for(const Json& source_column, const std::string& name) const {
    const Json* existing = existing_.find(name);
    if (existing && has_value(*existing, "id")) return (*existing)["id"];
    return source_column.value("id", Json());
  }

  // An unlocked schema produces a single entry with column ids 0, records the table as unlocked,
  // and stops. Otherwise, with a mapping list or whitelist, each shaped source column is paired
  // with the existing target column named by its alias; without one, each discovered column is
  // paired by its own name. A column absent from the target keeps its source id on both sides.
  void build_matrix(TargetShape& out) {
    if (unlocked()) {
      Json e = Json::object();
      e["sourceTableObjectId"] = in_.source_table_id;
      e["targetTableObjectId"] = in_.target_table_id;
      e["sourceColumnId"] = 0;
      e["targetColumnId"] = 0;
      out.mapping_matrix.push_back(std::move(e));
      out.tables_with_unlocked_schema.push_back(in_.target_table_id);
      log_info(fmt::format("Table {} configured with unlocked schema. Target table ID: {}", in_.table_name,
                           scalar_text(in_.target_table_id)));
      return;
    }
    auto add = [&](const Json& source_column_id, const Json& target_column_id) {
      Json e = Json::object();
      e["sourceTableObjectId"] = in_.source_table_id;
      e["targetTableObjectId"] = in_.target_table_id;
      e["sourceColumnId"] = source_column_id;
      e["targetColumnId"] = target_column_id;
      out.mapping_matrix.push_back(std::move(e));
    };
    if (is_mapping_list(columns_) || is_column_whitelist(columns_)) {
      for (const auto& col : src_.source_columns) {
        // Entries missing id or name are skipped with a warning rather than raising.
        if (!has_value(col, "id") || !has_value(col, "name")) {
          log_warning("Skipping mapping matrix entry with missing id/name: " + masked_json_text(col));
          continue;
        }
        add(col["id"], target_id_for(col, text_member(col, "alias")));
      }
    } else {
      for (const auto& d : (*in_.discovered)) {
        const Json& id = require_column_id(d, in_.table_name);
        add(id, target_id_for(d, text_member(d, "name")));
      }
    }
    log_info(fmt::format("Table {} using locked schema with {} column mappings", in_.table_name,
                         out.mapping_matrix.size()));
  }

  // Walks discovered columns in discovery order. Within one element only the first pair whose
  // source matches in any case counts, but separate elements that match the same column each add a
  // target column. Positions are all 0.
  Json columns_from_mapping_list() const {
    Json out = Json::array();
    for (const auto& d : (*in_.discovered)) {
      const std::string name = text_member(d, "name");
      for (const auto& element : columns_) {
        for (const auto& [source, target] : mapping_pairs(element)) {
          if (!equals_ci(source, name)) continue;
          const Json* existing = existing_.find(target);
          out.push_back(target_column(d, target, 0, mapping_list_type(d, existing), existing));
          break;
        }
      }
    }
    return out;
  }

  // Follows the whitelist's order and keeps the discovered position. Type precedence is the
  // element's targetDataType, then any override. Next, when the mapped source type names a type in
  // the target's dataTypesMatrix, the element's own type wins if it is canonical too, else the
  // canonical mapped one. Failing that come the element's raw type, the existing column's type,
  // the raw mapped type and finally the raw discovered type.
  Json columns_from_whitelist() const {
    Json out = Json::array();
    size_t matched = 0, count = 0;
    // count includes non-object elements, so the log reports the list's full size.
    for (const auto& element : columns_) {
      ++count;
      if (!element.is_object()) continue;
      const std::string target = text_member(element, "name");
      std::string source = text_member(element, "sourceName");
      if (source.empty()) source = target;
      const Json* d = find_column_ci((*in_.discovered), source);
      if (!d) {
        log_info(fmt::format("Column '{}' from YAML whitelist not found in discovered columns for table {}",
                             source, in_.table_name));
        continue;
      }
      ++matched;
      const Json* existing = existing_.find(target);
      std::optional<std::string> type = non_empty(element.value("targetDataType", Json()));
      if (!type) type = override_for(source);
      if (!type) {
        const auto mapped = mapped_type(discovered_type(*d));
        const auto element_type = non_empty(element.value("type", Json()));
        if (auto canonical = canonicalize_target_type(mapped, (*in_.target_node_info))) {
          auto canonical_element = canonicalize_target_type(element_type, (*in_.target_node_info));
          type = canonical_element ? canonical_element : canonical;
        } else if (element_type) {
          type = element_type;
        } else if (existing && non_empty(existing->value("dataType", Json()))) {
          type = non_empty((*existing)["dataType"]);
        } else if (mapped) {
          type = mapped;
        } else {
          type = non_empty(discovered_type(*d));
        }
      }
      out.push_back(target_column(*d, target, member_or(*d, "position", 0), type, existing));
    }
    log_info(fmt::format("Using column whitelist for target {}: {} of {} specified columns matched",
                         in_.table_name, matched, count));
    return out;
  }

  // Keeps every discovered column, adopting the existing target column's name spelling when one
  // matches in any case and its non-empty type ahead of the mapped one; a targetDataType override
  // beats both.
  Json columns_from_discovery() const {
    Json out = Json::array();
    for (const auto& d : (*in_.discovered)) {
      const std::string name = text_member(d, "name");
      const Json* existing = existing_.find(name);
      const std::string target = existing && has_value(*existing, "name") ? scalar_text((*existing)["name"]) : name;
      std::optional<std::string> type =
          existing && non_empty(existing->value("dataType", Json())) ? non_empty((*existing)["dataType"])
                                                                    : mapped_type(discovered_type(d));
      if (auto o = override_for(name)) type = o;
      out.push_back(target_column(d, target, 0, type, existing));
    }
    return out;
  }

  // A mapping list that yields no columns, for example one holding only field-function entries,
  // falls back to full discovery.
  Json build_target_columns() {
    if (is_mapping_list(columns_)) {
      Json out = columns_from_mapping_list();
      if (!out.empty()) return out;
      log_warning(fmt::format(
          "Table {}: target column mappings produced no columns (likely target-only Field Function entries). "
          "Falling back to discovery.",
          in_.table_name));
      return columns_from_discovery();
    }
    if (is_column_whitelist(columns_)) return columns_from_whitelist();
    return columns_from_discovery();
  }

  // Target-only columns require an unlocked schema and are otherwise skipped with warnings. The
  // target table is fetched through rediscover_ when one is supplied, and a failed fetch just
  // means no column is found. Lookup is by exact name. Ids continue after the largest integer id
  // present, so existing ids 4 and 9 give 10, then 11. The given or found type passes through
  // map_data_type and is stored as dataType.
  void add_target_only_columns(Json& target_columns) {
    const Json only = (*in_.entry).value("targetOnlyColumns", Json());
    if (!only.is_array() || only.empty()) return;
    if (!unlocked()) {
      log_warning(fmt::format(
          "Target-only columns are specified for table {} but unlockedSchema is not true. Skipping target-only "
          "columns.",
          in_.table_name));
      log_warning(fmt::format("To use target-only columns, set 'unlockedSchema: true' for table {}",
                              in_.table_name));
      return;
    }
    log_info(fmt::format("Adding {} target-only columns for table {}", only.size(), in_.table_name));
    Json table_answer;
    if (rediscover_) {
      try {
        table_answer = rediscover_();
      } catch (const std::exception& e) {
        log_debug(std::string("Target-only columns: target table columns unavailable: ") + e.what());
      }
    }
    auto exact_column = [&](const std::string& name) -> const Json* {
      if (!table_answer.is_object() || !table_answer.contains("columns") || !table_answer["columns"].is_array())
        return nullptr;
      for (const auto& c : table_answer["columns"])
        if (c.is_object() && text_member(c, "name") == name) return &c;
      return nullptr;
    };

    long long counter = 0;
    for (const auto& c : target_columns)
      if (c.contains("id") && c["id"].is_number_integer()) counter = std::max(counter, c["id"].get<long long>());

    for (const auto& element : only) {
      ++counter;
      std::string name;
      Json type = "varchar", length = 1024, prec = 0, scale = 0, nullable = false;
      if (element.is_object()) {
        name = text_member(element, "name");
        // dataType is preferred to type; when neither is present the varchar default stays.
        if (has_value(element, "dataType"))
          type = element["dataType"];
        else if (has_value(element, "type"))
          type = element["type"];
        length = member_or(element, "dataLength", 1024);
        prec = member_or(element, "numPrec", 0);
        scale = member_or(element, "numScale", 0);
        nullable = member_or(element, "isNullable", false);
      } else {
        name = scalar_text(element);
      }
      const Json* found = exact_column(name);
      if (found) {
        log_info(fmt::format("Using discovered properties for target-only column '{}' from target table", name));
        if (has_value(*found, "dataType"))
          type = (*found)["dataType"];
        else if (has_value(*found, "type"))
          type = (*found)["type"];
        length = member_or(*found, "charMaxLength", length);
        prec = member_or(*found, "numPrec", prec);
        scale = member_or(*found, "numScale", scale);
        nullable = member_or(*found, "isNullable", nullable);
      } else if (element.is_object()) {
        std::vector<std::string> missing;
        for (const char* key : {"name", "type", "dataLength", "numericPrecision", "numericScale", "isNullable"})
          if (!has_value(element, key)) missing.emplace_back(key);
        if (!missing.empty()) {
          const std::string message = fmt::format(
              "Target-only column '{}' is missing required properties: {}. All properties (name, type, "
              "dataLength, numericPrecision, numericScale, isNullable) must be specified when the column "
              "doesn't exist in the target table.",
              name, python_list(missing));
          log_error(message);
          if (!in_.skip_errors) throw Error(message);
        }
      }
      Json col = Json::object();
      col["id"] = counter;
      col["position"] = 0;
      col["name"] = name;
      col["alias"] = name;
      const auto mapped = mapped_type(type);
      col["dataType"] = mapped ? Json(*mapped) : Json(nullptr);
      col["charMaxLength"] = length;
      col["numPrec"] = prec;
      col["numScale"] = scale;
      col["isNullable"] = nullable;
      col["isIdentity"] = false;
      col["isPK"] = false;
      if (found)
        for (const char* key : kDetailMembers)
          if (!col.contains(key) && has_value(*found, key)) col[key] = (*found)[key];
      target_columns.push_back(std::move(col));
    }
  }

  // Collects the names that must be keys, then sets isPK on every target column whose name matches
  // one in any case; it never clears a flag. With keys and a mapping list, the targets of pairs
  // whose source is a listed key count, and any other key must be discovered; it is named after
  // its source alias and added if the target lacks it. With keys and no mapping list, a key counts
  // under the existing or discovered name, or, if undiscovered, as itself when a target column has
  // it. Without keys, discovery's isPK flags decide.
  void paint_target_keys(Json& target_columns) {
    std::vector<std::string> contributed;
    const Json keys = (*in_.entry).value("keys", Json());
    if (!keys.is_null() && is_mapping_list(columns_)) {
      std::set<std::string> covered;
      for (const auto& element : columns_)
        for (const auto& [source, target] : mapping_pairs(element))
          if (keys_listed((*in_.entry), source)) {
            contributed.push_back(target);
            covered.insert(to_lower(source));
          }
      for (const auto& key : key_names((*in_.entry))) {
        if (covered.count(to_lower(key))) continue;
        const Json* d = find_column_ci((*in_.discovered), key);
        // An undiscovered key that no mapping pair covers raises Error.
        if (!d)
          throw Error(fmt::format("CRITICAL ERROR: Target key '{}' not found in discovery for table '{}' in schema '{}'.",
                                  key, in_.table_name, in_.target_schema));
        const Json* source_column = find_column_ci(src_.source_columns, key);
        const std::string name = source_column && has_value(*source_column, "alias")
                                     ? scalar_text((*source_column)["alias"])
                                     : text_member(*d, "name");
        contributed.push_back(name);
        if (!find_column_ci(target_columns, name)) {
          const Json* existing = existing_.find(name);
          Json col = target_column(*d, name, 0, mapping_list_type(*d, existing), existing);
          col["isPK"] = true;
          target_columns.push_back(std::move(col));
        }
      }
    } else if (!keys.is_null()) {
      for (const auto& key : key_names((*in_.entry))) {
        if (const Json* d = find_column_ci((*in_.discovered), key)) {
          const Json* existing = existing_.find(key);
          contributed.push_back(existing && has_value(*existing, "name") ? scalar_text((*existing)["name"])
                                                                         : text_member(*d, "name"));
          continue;
        }
        log_warning(fmt::format(
            "Warning: Target key '{}' not found in columns for table '{}'. Searching in target_columns_def...", key,
            in_.table_name));
        if (find_column_ci(target_columns, key)) {
          contributed.push_back(key);
          continue;
        }
        throw Error(fmt::format(
            "CRITICAL ERROR: Target key '{}' not found in discovery or target_columns_def for table '{}' in "
            "schema '{}'. This key is required by the YAML configuration but does not exist in the target "
            "database discovery.",
            key, in_.table_name, in_.target_schema));
      }
    } else {
      for (const auto& d : (*in_.discovered))
        if (coerce_is_pk(d.value("isPK", Json()))) contributed.push_back(text_member(d, "name"));
    }
    for (auto& col : target_columns) {
      const std::string name = text_member(col, "name");
      for (const auto& c : contributed)
        if (equals_ci(c, name)) {
          col["isPK"] = true;
          break;
        }
    }
  }

  const ColumnShapingInputs& in_;
  const SourceShape& src_;
  ExistingColumns existing_;
  std::function<Json()> rediscover_;
  const Json& columns_;
  std::map<std::string, std::string> overrides_;
};

}  // namespace

// Strings come back unquoted, null as empty, booleans as True or False, and everything else as its
// JSON dump, so 5 gives "5" and an object gives its JSON text.
std::string scalar_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  return value.dump();
}

// Only the first element decides: an object with source, or with no name, marks a mapping list, so
// [{ID: id}] is one while [{name: a, type: int}] is not. Callers test this before
// is_column_whitelist, so a first element carrying source, name and type counts as a mapping list.
bool is_mapping_list(const Json& columns) {
  if (!columns.is_array() || columns.empty()) return false;
  const Json& first = columns[0];
  return first.is_object() && (first.contains("source") || !first.contains("name"));
}

// Needs both name and type on the first object; a list starting with {name: a} alone matches
// neither form and is then handled as if it had no columns list.
bool is_column_whitelist(const Json& columns) {
  if (!columns.is_array() || columns.empty()) return false;
  const Json& first = columns[0];
  return first.is_object() && first.contains("name") && first.contains("type");
}

// An element with source yields one pair, with target defaulting to source; a null source yields
// none. An element with a truthy expression and a target but no name yields none, which is how
// field-function entries drop out. Any other object turns each scalar, non-boolean member into a
// pair of key and value text, so {ID: id, Name: 5} gives (ID, id) and (Name, 5).
std::vector<std::pair<std::string, std::string>> mapping_pairs(const Json& element) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (!element.is_object()) return pairs;
  if (element.contains("source")) {
    if (element["source"].is_null()) return pairs;
    const std::string source = scalar_text(element["source"]);
    const std::string target = has_value(element, "target") ? scalar_text(element["target"]) : source;
    pairs.emplace_back(source, target);
    return pairs;
  }
  const Json expression = element.value("expression", Json());
  if (truthy(expression) && element.contains("target") && !element.contains("name")) return pairs;
  for (auto it = element.begin(); it != element.end(); ++it) {
    const Json& v = it.value();
    if (v.is_null() || v.is_object() || v.is_array() || v.is_boolean()) continue;
    pairs.emplace_back(it.key(), scalar_text(v));
  }
  return pairs;
}

// Strings are trimmed and lower-cased and count only as 1, t, y, yes or true, so "No" and "0" are
// false; numbers count when non-zero; other values follow truthy.
bool coerce_is_pk(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_null()) return false;
  if (value.is_number()) return value.get<double>() != 0;
  if (value.is_string()) {
    const std::string s = to_lower(trim(value.get<std::string>()));
    return s == "1" || s == "t" || s == "y" || s == "yes" || s == "true";
  }
  return truthy(value);
}

namespace {
// A string is the name; an object uses its name member, else its first member's key, so {ID: {}}
// gives ID; anything else yields an empty name that callers ignore.
std::string key_element_name(const Json& element) {
  if (element.is_string()) return element.get<std::string>();
  if (element.is_object()) {
    std::string name = text_member(element, "name");
    if (name.empty() && !element.empty()) name = element.begin().key();
    return name;
  }
  return "";
}
}  // namespace

// Names are compared case-insensitively; an entry without a keys array lists nothing.
bool keys_listed(const Json& entry, const std::string& column_name) {
  if (!entry.is_object() || !entry.contains("keys") || !entry["keys"].is_array()) return false;
  for (const auto& k : entry["keys"]) {
    const std::string name = key_element_name(k);
    if (!name.empty() && equals_ci(name, column_name)) return true;
  }
  return false;
}

// Keeps list order and drops elements whose name comes out empty; duplicates are kept.
std::vector<std::string> key_names(const Json& entry) {
  std::vector<std::string> names;
  if (!entry.is_object() || !entry.contains("keys") || !entry["keys"].is_array()) return names;
  for (const auto& k : entry["keys"]) {
    std::string name = key_element_name(k);
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

// Returns the first object whose name matches in any case; the pointer goes into columns and stays
// valid only while that array is unchanged.
const Json* find_column_ci(const Json& columns, const std::string& name) {
  if (!columns.is_array()) return nullptr;
  for (const auto& c : columns)
    if (c.is_object() && c.contains("name") && equals_ci(scalar_text(c["name"]), name)) return &c;
  return nullptr;
}

// Copies each detail member present in from, overwriting any value column already holds.
void enrich_column(Json& column, const Json& from) {
  if (!from.is_object()) return;
  for (const char* key : kDetailMembers)
    if (has_value(from, key)) column[key] = from[key];
}

// Maps lower-cased source name to targetDataType. The source is the source member for mapping
// elements, else a non-empty sourceName or the name for whitelist elements. Elements with neither
// are skipped, and a later element with the same lower-cased name replaces an earlier one.
std::map<std::string, std::string> target_type_overrides(const Json& entry) {
  std::map<std::string, std::string> out;
  const Json columns = entry.is_object() ? entry.value("columns", Json()) : Json();
  if (!columns.is_array()) return out;
  for (const auto& element : columns) {
    if (!element.is_object()) continue;
    const std::string type = text_member(element, "targetDataType");
    if (type.empty()) continue;
    std::string source;
    if (element.contains("source"))
      source = text_member(element, "source");
    else if (element.contains("name"))
      source = has_value(element, "sourceName") && !text_member(element, "sourceName").empty()
                   ? text_member(element, "sourceName")
                   : text_member(element, "name");
    if (source.empty()) continue;
    out[to_lower(source)] = type;
  }
  return out;
}

// Only elements with a charSet member count; a null charSet is kept as nullopt, which
// apply_charset_overrides takes as removal, while any other value becomes its text.
std::map<std::string, std::optional<std::string>> charset_overrides(const Json& entry) {
  std::map<std::string, std::optional<std::string>> out;
  const Json columns = entry.is_object() ? entry.value("columns", Json()) : Json();
  if (!columns.is_array()) return out;
  for (const auto& element : columns) {
    if (!element.is_object() || !element.contains("charSet")) continue;
    std::string source;
    if (element.contains("source")) {
      source = text_member(element, "source");
    } else {
      source = text_member(element, "sourceName");
      if (source.empty()) source = text_member(element, "name");
    }
    if (source.empty()) continue;
    const Json& v = element["charSet"];
    out[to_lower(source)] = v.is_null() ? std::nullopt : std::optional<std::string>(scalar_text(v));
  }
  return out;
}

// Matches by lower-cased column name; nullopt erases charSet and a value replaces it, each logged.
void apply_charset_overrides(Json& columns, const Json& entry, const std::string& table_name) {
  const auto overrides = charset_overrides(entry);
  if (overrides.empty() || !columns.is_array()) return;
  for (auto& col : columns) {
    const std::string name = text_member(col, "name");
    auto it = overrides.find(to_lower(name));
    if (it == overrides.end()) continue;
    if (!it->second) {
      col.erase("charSet");
      log_info("Column '" + name + "' of table " + table_name + ": charSet cleared by YAML");
    } else {
      col["charSet"] = *it->second;
      log_info("Column '" + name + "' of table " + table_name + ": charSet overridden to '" + *it->second +
               "' by YAML");
    }
  }
}

// Matching is trimmed and case-insensitive, and every defaultType is tried before any
// supportedTypes entry. The matrix's own spelling is returned, so "VARCHAR " matching a
// defaultType of varchar gives varchar. A missing type, node info or matrix, or no match, yields
// nullopt.
std::optional<std::string> canonicalize_target_type(const std::optional<std::string>& type,
                                                    const Json& target_node_info) {
  if (!type || !target_node_info.is_object() || target_node_info.empty()) return std::nullopt;
  const Json matrix = target_node_info.value("dataTypesMatrix", Json::array());
  if (!matrix.is_array()) return std::nullopt;
  const std::string wanted = to_lower(trim(*type));
  for (const auto& e : matrix) {
    if (!e.is_object() || !has_value(e, "defaultType")) continue;
    const std::string d = scalar_text(e["defaultType"]);
    if (to_lower(trim(d)) == wanted) return d;
  }
  for (const auto& e : matrix) {
    if (!e.is_object() || !e.contains("supportedTypes") || !e["supportedTypes"].is_array()) continue;
    for (const auto& s : e["supportedTypes"]) {
      const std::string t = scalar_text(s);
      if (to_lower(trim(t)) == wanted) return t;
    }
  }
  return std::nullopt;
}

// Returns a reference into column; a missing id throws Error, with the extra sentence only when
// full_message is set.
const Json& require_column_id(const Json& column, const std::string& table_name, bool full_message) {
  if (has_value(column, "id")) return column["id"];
  std::string message = "CRITICAL ERROR: Column '" + text_member(column, "name") + "' in table " + table_name +
                        " is missing 'id' field in Vantor API response.";
  if (full_message) message += " This indicates a serious issue with the discovery API.";
  throw Error(message);
}

// Source columns come from the mapping list in list order, from the whitelist in its order, or
// from all of discovery. Key columns follow from the keys list or, without one, from discovery's
// isPK flags, and every source column named by a key column is then flagged isPK. YAML charSet
// overrides are applied last, after key painting.
SourceShape shape_source_columns(const ColumnShapingInputs& in) {
  SourceShape out;
  const Json& entry = *in.entry;
  const Json& columns = columns_of(entry);
  const bool mapping = is_mapping_list(columns);
  const bool whitelist = !mapping && is_column_whitelist(columns);

  // Documents exported from entity stores that kept no column types.
  if (!columns.empty()) {
    bool all_untyped = true;
    // The fallback engages only when every element is an object with source and no type, so one
    // typed or non-source element disables it; the resulting map is keyed by exact discovered
    // name.
    for (const auto& e : columns)
      all_untyped = all_untyped && e.is_object() && e.contains("source") && !has_value(e, "type");
    if (all_untyped) {
      log_warning(fmt::format(
          "Table {}: all {} YAML column type fields are null \xe2\x80\x93 this backup was exported from a Quorvia "
          "instance with legacy entity storage. Falling back to live Vantor discovery for column type resolution.",
          in.table_name, columns.size()));
      std::map<std::string, std::string> types;
      for (const auto& d : (*in.discovered))
        if (has_value(d, "name")) types[scalar_text(d["name"])] = scalar_text(discovered_type(d));
      out.legacy_types = std::move(types);
    }
  }

  auto from_discovery = [&]() {
    for (const auto& d : (*in.discovered)) {
      const std::string name = text_member(d, "name");
      out.source_columns.push_back(source_column_from(d, name, name, entry, false, in.table_name));
    }
  };

  if (mapping) {
    for (size_t i = 0; i < columns.size(); ++i) {
      for (const auto& [source, target] : mapping_pairs(columns[i])) {
        if (const Json* d = find_column_ci((*in.discovered), source)) {
          out.source_columns.push_back(
              source_column_from(*d, text_member(*d, "name"), target, entry, false, in.table_name));
          continue;
        }
        log_warning(fmt::format(
            "Warning: Column '{}' from YAML mapping not found in discovery for table {}. Using YAML metadata.",
            source, in.table_name));
        // A mapped column absent from discovery is described from YAML alone: its id from
        // get_table_id on the schema and source name, its position from the 1-based list index,
        // type VARCHAR, nullable, and a key only if listed.
        Json col = Json::object();
        col["id"] = get_table_id(in.source_schema, source);
        col["position"] = static_cast<long long>(i + 1);
        col["name"] = source;
        col["alias"] = target;
        col["dataType"] = "VARCHAR";
        col["isPK"] = keys_listed(entry, source);
        col["isIdentity"] = false;
        col["isNullable"] = true;
        out.source_columns.push_back(std::move(col));
      }
    }
    if (out.source_columns.empty()) {
      log_warning(fmt::format(
          "Table {}: column mappings produced no source columns (likely target-only Field Function entries). "
          "Falling back to discovery.",
          in.table_name));
      from_discovery();
    }
  } else if (whitelist) {
    size_t matched = 0;
    for (const auto& element : columns) {
      if (!element.is_object()) continue;
      const std::string target = text_member(element, "name");
      std::string source = text_member(element, "sourceName");
      if (source.empty()) source = target;
      const Json* d = find_column_ci((*in.discovered), source);
      if (!d) {
        log_info(fmt::format("Column '{}' from YAML whitelist not found in discovered columns for table {}", source,
                             in.table_name));
        continue;
      }
      ++matched;
      // The name here is the YAML spelling of the source, not the discovered one, and alias is the
      // whitelist name.
      out.source_columns.push_back(source_column_from(*d, source, target, entry, true, in.table_name));
    }
    log_info(fmt::format("Using column whitelist for {}: {} of {} specified columns matched", in.table_name,
                         matched, columns.size()));
  } else {
    from_discovery();
  }

  // Key columns.
  const Json keys = entry.value("keys", Json());
  if (!keys.is_null()) {
    // With a mapping list, key columns first come from pairs whose source is a listed key,
    // carrying the pair's target as alias. Each listed key not yet covered is then taken from
    // discovery, adding a flagged source column if missing, or else copied from an existing source
    // column; a key in neither throws.
    if (mapping) {
      for (const auto& d : (*in.discovered)) {
        const std::string name = text_member(d, "name");
        for (const auto& element : columns)
          for (const auto& [source, target] : mapping_pairs(element))
            if (equals_ci(name, source) && keys_listed(entry, name))
              out.key_columns.push_back(key_column_from(d, target, in.table_name));
      }
      for (const auto& key : key_names(entry)) {
        if (find_column_ci(out.key_columns, key)) continue;
        const Json* d = find_column_ci((*in.discovered), key);
        if (!d) {
          const Json* source_column = find_column_ci(out.source_columns, key);
          if (!source_column) throw Error(critical_key_message(key, in.table_name, in.source_schema));
          out.key_columns.push_back(*source_column);
          continue;
        }
        const std::string name = text_member(*d, "name");
        out.key_columns.push_back(key_column_from(*d, name, in.table_name));
        if (!find_column_ci(out.source_columns, name)) {
          Json col = source_column_from(*d, name, name, entry, false, in.table_name);
          col["isPK"] = true;
          out.source_columns.push_back(std::move(col));
        }
      }
    } else {
      // Without a mapping list, a key missing from discovery falls back to a source column of that
      // name, else throws.
      for (const auto& key : key_names(entry)) {
        if (const Json* d = find_column_ci((*in.discovered), key)) {
          out.key_columns.push_back(key_column_from(*d, text_member(*d, "name"), in.table_name));
          continue;
        }
        log_warning(fmt::format("Warning: Key '{}' not found in columns for table '{}'. Searching in columns_def...",
                                key, in.table_name));
        const Json* source_column = find_column_ci(out.source_columns, key);
        if (!source_column) throw Error(critical_key_message(key, in.table_name, in.source_schema));
        out.key_columns.push_back(*source_column);
      }
    }
  } else {
    // Without keys, discovery's isPK flags alone define the key columns.
    for (const auto& d : (*in.discovered))
      if (coerce_is_pk(d.value("isPK", Json())))
        out.key_columns.push_back(key_column_from(d, text_member(d, "name"), in.table_name));
  }

  // Key painting: the hub reads a single-table entity's key from isPK.
  for (auto& col : out.source_columns)
    if (find_column_ci(out.key_columns, text_member(col, "name"))) col["isPK"] = true;

  apply_charset_overrides(out.source_columns, entry, in.table_name);
  return out;
}

// Expects the SourceShape made by shape_source_columns for the same inputs; its source columns and
// legacy types feed the matrix, the key names and the type fallback.
TargetShape shape_target_columns(const ColumnShapingInputs& in, const SourceShape& source,
                                 const ExistingTarget& existing) {
  TargetBuilder builder(in, source, existing);
  return builder.build();
}

}  // namespace qv
