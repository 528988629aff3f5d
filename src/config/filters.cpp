/*
 * Converts the filter section of a table entry into the hub's clause list. process_filter_clauses
 * walks the configured clauses and looks up each clause's column among the discovered columns. It
 * builds a column object: a minimal fallback when the column is not found, or a copy with a mapped
 * type and detail members when it is. It also builds an operation object whose values are turned
 * into text by filter_value_text, which uses float_text for floating values. Invalid clauses are
 * printed and dropped, and the result is null when none remain.
 */
#include "config/filters.h"

#include <charconv>
#include <cmath>

#include "config/type_mapping.h"
#include "core/secrets.h"
#include "log/log.h"

namespace qv {

namespace {

// Optional column details, copied to the built column whenever the discovered column has them with
// a non-null value.
const char* const kDetailMembers[] = {"charMaxLength", "charOctetLength", "charSet",
                                      "collation",     "numPrec",         "numPrecRadix",
                                      "numScale",      "datetimePrec",    "udtCategory",
                                      "udtName"};

// Shortest round-trip text of a double, with a fractional part in fixed
// notation ("1.0") and a signed two-digit-minimum exponent otherwise ("1e+20").
std::string float_text(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  // With no precision given, to_chars writes the shortest text that reads back to the same double.
  // The exponent is always signed and at least two digits long, e.g. 1.2345e+02.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  std::string sign;
  if (!sci.empty() && sci[0] == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  auto e = sci.find('e');
  std::string mantissa = sci.substr(0, e);
  int exponent = std::stoi(sci.substr(e + 1));
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  // Exponents from -4 through 15 are written in fixed notation. 1.2345e+02 gives digits 12345 and
  // then 123.45; 1e-01 gives 0.1; 1e+00 gives 1.0, where the middle branch adds the zeros and the
  // ".0".
  if (exponent >= -4 && exponent < 16) {
    std::string out;
    if (exponent < 0) {
      out = "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
    } else if (static_cast<int>(digits.size()) <= exponent + 1) {
      out = digits + std::string(static_cast<size_t>(exponent + 1 - digits.size()), '0') + ".0";
    } else {
      out = digits.substr(0, exponent + 1) + "." + digits.substr(exponent + 1);
    }
    return sign + out;
  }
  // Outside that range the mantissa is kept as it is: 1e+20 stays 1e+20 and 1e-05 stays 1e-05,
  // with the exponent padded to two digits.
  std::string exp_text = std::to_string(std::abs(exponent));
  if (exp_text.size() < 2) exp_text = "0" + exp_text;
  return sign + mantissa + "e" + (exponent < 0 ? "-" : "+") + exp_text;
}

bool has_member(const Json& map, const char* key) {
  // A member holding null counts as absent.
  return map.is_object() && map.contains(key) && !map[key].is_null();
}

Json flag_or_false(const Json& column, const char* key) {
  return has_member(column, key) ? column[key] : Json(false);
}

}  // namespace

std::string filter_value_text(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string: return value.get<std::string>();
    case Json::value_t::boolean: return value.get<bool>() ? "True" : "False";
    case Json::value_t::number_integer: return std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_float: return float_text(value.get<double>());
    case Json::value_t::null: return "";
    default: return to_json_text(value);
  }
}

Json process_filter_clauses(const Json& filter_config, const Json& table_columns,
                            std::optional<std::int64_t> table_id, const Json& source_node_info,
                            const Json& target_node_info) {
  if (!filter_config.is_object() || filter_config.empty() || !filter_config.contains("clauses"))
    return Json();
  const Json& clauses = filter_config["clauses"];
  if (!clauses.is_array()) return Json();

  // The array is static so that columns can point at it for the whole call when the discovery
  // answer has no column list.
  static const Json kNoColumns = Json::array();
  const Json* columns = &kNoColumns;
  if (table_columns.is_object() && table_columns.contains("columns") &&
      table_columns["columns"].is_array())
    columns = &table_columns["columns"];
  const bool map_types = source_node_info.is_object() && !source_node_info.empty() &&
                         target_node_info.is_object() && !target_node_info.empty();

  Json kept = Json::array();
  for (const Json& clause : clauses) {
    // A null column or operation also makes a clause invalid.
    if (!has_member(clause, "column") || !has_member(clause, "operation")) {
      print_line("Warning: Skipping invalid filter clause: " + masked_json_text(clause));
      continue;
    }
    const std::string column_name = filter_value_text(clause["column"]);
    const Json* found = nullptr;
    // The first discovered column whose name equals the text of the clause's column is used.
    for (const Json& c : *columns) {
      if (c.is_object() && c.contains("name") && c["name"].is_string() &&
          c["name"].get_ref<const std::string&>() == column_name) {
        found = &c;
        break;
      }
    }
    // A clause's type is used only when the column is not found or has no dataType key; it
    // defaults to string.
    const std::string fallback_type =
        has_member(clause, "type") ? filter_value_text(clause["type"]) : "string";

    Json column = Json::object();
    if (!found) {
      print_line("Warning: Column '" + column_name +
                 "' not found in table columns, using minimal fallback");
      // The fallback column gets id 1 and the fallback type without any type mapping.
      column["id"] = 1;
      column["name"] = column_name;
      column["dataType"] = fallback_type;
      if (table_id) column["tableId"] = *table_id;
    } else {
      const Json& c = *found;
      std::string source_type = fallback_type;
      // dataType is taken whenever the key exists, so a null dataType becomes empty text.
      if (c.contains("dataType")) source_type = filter_value_text(c["dataType"]);
      // A missing id becomes null, and a missing or null position becomes 0.
      column["id"] = c.contains("id") ? c["id"] : Json();
      column["name"] = c["name"];
      column["position"] = has_member(c, "position") ? c["position"] : Json(0);
      column["dataType"] =
          map_types ? map_data_type(source_type, source_node_info, target_node_info) : source_type;
      column["isPK"] = flag_or_false(c, "isPK");
      column["isIdentity"] = flag_or_false(c, "isIdentity");
      column["isNullable"] = flag_or_false(c, "isNullable");
      if (table_id) column["tableId"] = *table_id;
      for (const char* member : kDetailMembers)
        if (has_member(c, member)) column[member] = c[member];
    }

    const std::string operation_type = filter_value_text(clause["operation"]);
    Json operation = Json::object();
    operation["type"] = operation_type;
    // IsNull and IsNotNull carry no filterValue. Any other operation without a value drops the
    // whole clause, after the column object was already built.
    if (operation_type != "IsNull" && operation_type != "IsNotNull") {
      if (!clause.contains("value")) {
        print_line("Warning: Missing value for operation " + operation_type + " on column " +
                   column_name);
        continue;
      }
      const Json& value = clause["value"];
      // A list value becomes a list of texts: [1, 2.5, true] gives ["1", "2.5", "True"].
      if (value.is_array()) {
        Json texts = Json::array();
        for (const Json& v : value) texts.push_back(filter_value_text(v));
        operation["filterValue"] = std::move(texts);
      } else {
        operation["filterValue"] = filter_value_text(value);
      }
    }
    Json built = Json::object();
    built["column"] = std::move(column);
    built["operation"] = std::move(operation);
    print_line("Generated filter clause: " + masked_json_pretty(built));
    kept.push_back(std::move(built));
  }
  // The result is null rather than an empty clause list when every clause was skipped.
  if (kept.empty()) return Json();
  Json result = Json::object();
  result["clauses"] = std::move(kept);
  return result;
}

}  // namespace qv
