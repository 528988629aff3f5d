// The column records sent to the hub's CREATE TABLE statement generator.
#include <charconv>
#include <set>

#include <fmt/format.h>

#include "config/type_mapping.h"
#include "core/secrets.h"
#include "core/text.h"
#include "engine/column_shaping.h"
#include "engine/table_creation.h"
#include "log/log.h"

namespace qv {
namespace {

// A whole number from a number or a text holding one (Python's int()).
std::optional<long> to_integer(const Json& v) {
  // Booleans count as 1/0 and floats are cut toward zero (3.9 gives 3, -2.5 gives -2). A text must
  // be a whole trimmed number with an optional leading '+': " +7 " gives 7, while "12.5", "+" or
  // an out-of-range number give nothing.
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer()) return v.get<long>();
  if (v.is_number_float()) return static_cast<long>(v.get<double>());
  if (v.is_string()) {
    const std::string s = trim(v.get<std::string>());
    long out = 0;
    const char* begin = s.data() + (!s.empty() && s[0] == '+' ? 1 : 0);
    auto [ptr, ec] = std::from_chars(begin, s.data() + s.size(), out);
    if (ec == std::errc() && ptr == s.data() + s.size() && begin != ptr) return out;
  }
  return std::nullopt;
}

const Json& null_json() {
  // A static null, so member and first_of can return a reference that stays valid when the key is
  // missing.
  static const Json null_value;
  return null_value;
}

const Json& member(const Json& map, const char* key) {
  return map.is_object() && map.contains(key) ? map[key] : null_json();
}

// The first of the members that is present and not null.
const Json& first_of(const Json& map, std::initializer_list<const char*> keys) {
  // With {"dataType": null, "type": "int"} and keys dataType, type, the result is "int".
  for (const char* k : keys)
    if (!member(map, k).is_null()) return member(map, k);
  return null_json();
}

bool truthy(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  // Zero, empty texts, empty containers and null are all false.
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string() || v.is_array() || v.is_object()) return !v.empty();
  return false;
}

// Nullability of a column: booleans as they are, texts "1"/"y"/"yes"/"true".
bool nullable_value(const Json& v, bool when_absent) {
  if (v.is_null()) return when_absent;
  if (v.is_string()) {
    const std::string t = to_lower(trim(v.get<std::string>()));
    // Any other text is false, so "no", "null" or "NOT NULL" all give a non-nullable column;
    // non-text values go through truthy.
    return t == "1" || t == "y" || t == "yes" || t == "true";
  }
  return truthy(v);
}

std::string type_text(const Json& map, const char* fallback) {
  const Json& t = first_of(map, {"dataType", "type"});
  // An empty text counts as missing, so {"dataType": ""} still gives the fallback.
  if (t.is_null() || scalar_text(t).empty()) return fallback;
  return scalar_text(t);
}

struct KeyNames {
  std::set<std::string> exact, lower;
  // A key matches exactly or case-insensitively: key "ID" marks column "id" as a primary key.
  bool holds(const std::string& name) const { return exact.count(name) || lower.count(to_lower(name)); }
};

KeyNames key_names_of(const Json& keys) {
  KeyNames names;
  auto add = [&names](const std::string& n) {
    if (n.empty()) return;
    names.exact.insert(n);
    names.lower.insert(to_lower(n));
  };
  if (!keys.is_array()) return names;
  for (const auto& k : keys) {
    // An object key adds both its name and its alias; empty texts are never added.
    if (k.is_object()) {
      add(scalar_text(member(k, "name")));
      add(scalar_text(member(k, "alias")));
    } else if (!k.is_null()) {
      add(scalar_text(k));
    }
  }
  return names;
}

// tableId is always 0 and the fields not computed here are null. Id and position are given
// separately because metadata may set them apart.
Json column_record(long id, const std::string& name, long position, const std::string& type, long length,
                   long precision, long scale, bool is_pk, bool nullable) {
  Json c = Json::object();
  c["id"] = id;
  c["tableId"] = 0;
  c["name"] = name;
  c["position"] = position;
  c["dataType"] = format_column_type(type);
  c["charMaxLength"] = length;
  for (const char* k : {"charOctetLength", "charSet", "collationName"}) c[k] = nullptr;
  c["numPrec"] = precision;
  c["numPrecRadix"] = nullptr;
  c["numScale"] = scale;
  c["datetimePrec"] = nullptr;
  c["isPK"] = is_pk;
  c["isIdentity"] = false;
  c["isNullable"] = nullable;
  for (const char* k : {"columnDefault", "udtCategory", "udtName"}) c[k] = nullptr;
  return c;
}

Json target_only_records(const TableCreationContext& ctx, const Json& list, const KeyNames& keys) {
  Json out = Json::array();
  long number = 0;
  for (const auto& element : list) {
    // Numbering is 1-based and serves as both the id and the position of each column.
    ++number;
    const bool is_map = element.is_object();
    // A plain element is a name only: varchar mapped to the target, length 1024, precision and
    // scale 0, not nullable.
    const std::string name = is_map ? scalar_text(member(element, "name")) : scalar_text(element);
    const std::string type = map_data_type(is_map ? type_text(element, "varchar") : "varchar", ctx.source_node_info,
                                           ctx.target_node_info);
    // A missing dataLength defaults to 1024 before normalisation.
    const Json& length = is_map && !member(element, "dataLength").is_null() ? element["dataLength"] : Json(1024);
    out.push_back(column_record(number, name, number, type, normalise_column_length(type, length),
                                is_map ? to_integer(member(element, "numPrec")).value_or(0) : 0,
                                is_map ? to_integer(member(element, "numScale")).value_or(0) : 0, keys.holds(name),
                                is_map ? nullable_value(member(element, "isNullable"), false) : false));
  }
  return out;
}

Json metadata_records(const TableCreationContext& ctx, const Json& metadata, const KeyNames& keys,
                      const std::string& table) {
  Json out = Json::array();
  long number = 0;
  for (const auto& m : metadata) {
    // The number advances even for skipped entries, so after a nameless second entry the third
    // still gets 3 as its fallback id and position.
    ++number;
    const std::string name = scalar_text(member(m, "name"));
    if (name.empty()) {
      log_warning(fmt::format("Warning: Column metadata entry missing 'name' for table {}. Skipping entry: {}", table,
                              masked_json_text(m)));
      continue;
    }
    // A targetDataType is used as given, bypassing map_data_type.
    const std::string override_type = scalar_text(member(m, "targetDataType"));
    const std::string type = !override_type.empty()
                                 ? override_type
                                 : map_data_type(type_text(m, "varchar"), ctx.source_node_info, ctx.target_node_info);
    const Json& length = first_of(m, {"dataLength", "data_length"});
    const long length_value = to_integer(length).value_or(0);
    // Each field takes the camelCase key first and the snake_case one second. Nullability defaults
    // to true here when absent, unlike the other two record builders.
    out.push_back(column_record(
        to_integer(member(m, "id")).value_or(number), name, to_integer(member(m, "ordinalPosition")).value_or(number),
        type, normalise_column_length(type, Json(length_value)),
        to_integer(first_of(m, {"numericPrecision", "numeric_precision"})).value_or(0),
        to_integer(first_of(m, {"numericScale", "numeric_scale"})).value_or(0),
        keys.holds(name) || coerce_is_pk(first_of(m, {"isPK", "is_primary_key"})),
        nullable_value(first_of(m, {"isNullable", "is_nullable"}), true)));
  }
  return out;
}

Json discovered_records(const TableCreationContext& ctx, const Json& columns, const KeyNames& keys) {
  Json out = Json::array();
  if (!columns.is_array()) return out;
  for (const auto& c : columns) {
    // Non-object entries are skipped. Id and position both come from position, else id, else 1.
    if (!c.is_object()) continue;
    const std::string name = scalar_text(member(c, "name"));
    const std::string type = map_data_type(scalar_text(member(c, "dataType")), ctx.source_node_info,
                                           ctx.target_node_info);
    const long position =
        to_integer(member(c, "position")).value_or(to_integer(member(c, "id")).value_or(1));
    out.push_back(column_record(position, name, position, type,
                                normalise_column_length(type, Json(to_integer(member(c, "charMaxLength")).value_or(0))),
                                to_integer(member(c, "numPrec")).value_or(0), to_integer(member(c, "numScale")).value_or(0),
                                keys.holds(name) || coerce_is_pk(member(c, "isPK")),
                                nullable_value(member(c, "isNullable"), false)));
  }
  return out;
}

}  // namespace

std::string format_column_type(const std::string& type) { return type; }

long normalise_column_length(const std::string& type, const Json& length) {
  static const std::set<std::string> sized = {"raw",     "char",     "nchar",     "binary",
                                              "varchar", "varchar2", "nvarchar2", "varbinary"};
  // Only the part before '(' is compared, so "VARCHAR(50)" gives "varchar".
  const std::string base = to_lower(trim(type.substr(0, type.find('('))));
  const std::optional<long> value = to_integer(length);
  // Sized types need a positive length, so 0, a negative or an unreadable length becomes 1024;
  // other types keep the number or get 0.
  if (sized.count(base)) return value && *value > 0 ? *value : 1024;
  return value.value_or(0);
}

std::optional<Json> build_table_columns(const TableCreationContext& ctx, const TableCreationInputs& in) {
  const std::string& table = in.target_table_name;
  const Json entry = in.entry.is_object() ? in.entry : Json::object();
  const KeyNames keys = key_names_of(in.key_columns);

  const Json& target_only = member(entry, "targetOnlyColumns");
  // A non-empty targetOnlyColumns takes precedence over everything else in the entry.
  if (target_only.is_array() && !target_only.empty()) {
    log_info("Using targetOnlyColumns definition for table " + table);
    return target_only_records(ctx, target_only, keys);
  }
  Json metadata = Json::array();
  bool has_mappings = false;
  for (const auto& c : member(entry, "columns").is_array() ? entry["columns"] : Json::array()) {
    // Objects with a name are column metadata; any other non-null entry (a text, or an object
    // without name) marks the mapping form.
    if (c.is_object() && c.contains("name"))
      metadata.push_back(c);
    else if (!c.is_null())
      has_mappings = true;
  }
  if (has_mappings) {
    log_info(fmt::format("Skipping table creation for {}: column mappings use source\xe2\x86\x92target format, which "
                         "is not supported for CREATE_TABLE_IF_NOT_EXISTS.",
                         table));
    // nullopt tells the caller to create nothing, unlike an empty array of records.
    return std::nullopt;
  }
  Json records = Json::array();
  if (!metadata.empty()) {
    log_info("Using YAML column metadata for table " + table);
    records = metadata_records(ctx, metadata, keys, table);
  }
  // When there was no metadata, or no metadata entry had a name, the columns come from the source
  // columns answer; that may still be empty.
  if (records.empty()) records = discovered_records(ctx, member(in.source_columns_answer, "columns"), keys);
  return records;
}

}  // namespace qv
