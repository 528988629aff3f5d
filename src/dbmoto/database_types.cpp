/*
 * Classifies connection database types by text markers and maps IBM i timestamp types to datetime2
 * for SQL Server targets. It also reads the export's two "key=value;.." formats: connect
 * parameters, and replication-status properties with backslash escapes and HTML entities.
 * parse_integer reads the export's numeric columns without throwing.
 */
#include "dbmoto/database_types.h"

#include <limits>

#include "core/text.h"
#include "dbmoto/html_entities.h"

namespace qv::dbmoto {

bool is_mssql_database(std::string_view database_type) {
  // Trimmed and lower-cased first, so " Microsoft.SqlServer " matches through the "sqlserver"
  // substring test.
  std::string t = to_lower(trim(database_type));
  if (t.empty()) return false;
  return t.find("sqlserver") != std::string::npos || t.find("sql server") != std::string::npos ||
         t == "mssql" || t == "microsoft.sqlserver" || ends_with_ci(t, ".sqlserver");
}

bool is_ibmi_database(std::string_view database_type) {
  std::string t = to_lower(trim(database_type));
  if (t.empty()) return false;
  // Substring markers, so any type text containing one of them counts, e.g. "Db2.I" lower-cases to
  // "db2.i".
  for (const char* marker : {"ibm.db2.i", "db2.i", "as400", "ibm i", "ibmi"}) {
    if (t.find(marker) != std::string::npos) return true;
  }
  return false;
}

std::string map_type_for_target(std::string_view field_type, std::string_view source_database_type,
                                std::string_view target_database_type) {
  if (field_type.empty()) return std::string();
  if (is_ibmi_database(source_database_type) && is_mssql_database(target_database_type)) {
    // Compared upper-cased, so "timestmp" or "Timestamp" also become "datetime2". Other types, and
    // every other source/target pair, come back unchanged.
    std::string upper = to_upper(field_type);
    if (upper == "TIMESTMP" || upper == "TIMESTAMP" || upper == "DATETIME") return "datetime2";
  }
  return std::string(field_type);
}

std::string normalise_field_type(std::string_view type) {
  if (to_upper(type) == "TIMESTMP") return "TIMESTAMP";
  return std::string(type);
}

ConnectParams parse_connect_params(std::string_view text) {
  ConnectParams params;
  // A repeated key keeps its first position and takes the last value: "Server=a; DbVersion =
  // 7.4;server=b" gives [(server, b), (dbversion, 7.4)]. An item without "=" becomes a key with an
  // empty value.
  for (const std::string& raw : split(text, ';')) {
    std::string item = trim(raw);
    if (item.empty()) continue;
    std::string key;
    std::string value;
    std::size_t eq = item.find('=');
    if (eq == std::string::npos) {
      key = to_lower(item);
    } else {
      key = to_lower(trim(std::string_view(item).substr(0, eq)));
      value = trim(std::string_view(item).substr(eq + 1));
    }
    bool replaced = false;
    for (auto& [k, v] : params) {
      if (k == key) {
        v = value;
        replaced = true;
        break;
      }
    }
    if (!replaced) params.emplace_back(std::move(key), std::move(value));
  }
  return params;
}

std::string connect_param(const ConnectParams& params, std::string_view key) {
  for (const auto& [k, v] : params) {
    if (k == key) return v;
  }
  return std::string();
}

std::vector<std::pair<std::string, std::string>> split_properties(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> items;
  auto take = [&](std::string_view item) {
    std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) return;
    items.emplace_back(std::string(item.substr(0, eq)), std::string(item.substr(eq + 1)));
  };
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A ";" directly after a backslash stays inside the item. The backslash is kept here and
    // removed only by the callers.
    if (text[i] == ';' && (i == 0 || text[i - 1] != '\\')) {
      take(text.substr(start, i - start));
      start = i + 1;
    }
  }
  // The text after the last separator is always offered, so the final item needs no trailing ";".
  take(text.substr(start));
  return items;
}

std::optional<std::string> refresh_filter_from_properties(std::string_view text) {
  // Only the first RefreshFilter item with a non-blank value is used.
  for (const auto& [key, value] : split_properties(text)) {
    if (trim(key) != "RefreshFilter") continue;
    std::string filter = trim(value);
    if (filter.empty()) continue;
    // Unescaping runs in this order: "\;" first, then HTML entities, then "\=", then doubled
    // backslashes. For example, "a &lt; 5\;b\=c" becomes "a < 5;b=c".
    filter = replace_all(filter, "\\;", ";");
    filter = decode_html_entities(filter);
    filter = replace_all(filter, "\\=", "=");
    filter = replace_all(filter, "\\\\", "\\");
    return filter;
  }
  return std::nullopt;
}

std::optional<std::int64_t> parse_integer(std::string_view text) {
  std::string s = trim(text);
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i >= s.size()) return std::nullopt;
  std::int64_t value = 0;
  bool last_digit = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      // An underscore must follow a digit and be followed by another character, so "1_000" gives
      // 1000 while "_1", "1_" and "1__0" give nullopt.
      if (!last_digit || i + 1 >= s.size()) return std::nullopt;
      last_digit = false;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    int d = c - '0';
    // Checked before multiplying, so the magnitude never exceeds the int64 maximum; the most
    // negative int64 is therefore rejected.
    if (value > (std::numeric_limits<std::int64_t>::max() - d) / 10) return std::nullopt;
    value = value * 10 + d;
    last_digit = true;
  }
  if (!last_digit) return std::nullopt;
  return negative ? -value : value;
}

}  // namespace qv::dbmoto
