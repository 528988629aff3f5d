/*
 * Renders a CREATE TABLE statement for the database named by an agent tag, which is compared in
 * lower case. dialect_of picks the identifier quotes, whether the primary key gets a CONSTRAINT
 * name, and the texts after the key and after the table; any other tag keeps double quotes and
 * adds nothing. Each column becomes its quoted name, its type with arguments and NOT NULL when not
 * nullable. The key columns are then gathered into one PRIMARY KEY line after them.
 */
#include "sandbox/create_table_dialects.h"

#include <set>

#include <fmt/format.h>

#include "core/text.h"

namespace qv::sandbox {
namespace {

struct Dialect {
  std::string open = "\"", close = "\"";
  bool named_key = false;       // CONSTRAINT "PK_table" PRIMARY KEY (...)
  std::string key_suffix;       // after the key's column list
  std::string table_suffix;     // after the closing parenthesis
};

Dialect dialect_of(const std::string& agent_tag) {
  const std::string tag = to_lower(agent_tag);
  Dialect d;
  if (tag == "mysql" || tag == "mariadb") {
    d.open = d.close = "`";
    d.table_suffix = " ENGINE=InnoDB DEFAULT CHARSET=utf8mb4";
  } else if (tag == "bigquery") {
    d.open = d.close = "`";
    d.key_suffix = " NOT ENFORCED";
  } else if (tag == "sqlserver" || tag == "sybasease") {
    d.open = "[";
    d.close = "]";
    d.named_key = true;
  } else if (tag == "oracle" || tag == "db2i" || tag == "db2luw" || tag == "db2z") {
    d.named_key = true;
  }
  return d;
}

std::string quote(const Dialect& d, const std::string& name) {
  // A closing quote inside a name is doubled: under sqlserver, a]b becomes [a]]b].
  return d.open + replace_all(name, d.close, d.close + d.close) + d.close;
}

// The type with the arguments its kind takes: a length for character and
// binary types, precision and scale for exact numerics.
std::string type_with_arguments(const Column& c) {
  static const std::set<std::string> sized = {"char",   "varchar", "nchar",     "nvarchar", "varchar2",
                                              "nvarchar2", "character", "character varying", "binary",
                                              "varbinary", "raw",      "graphic",   "vargraphic", "string", "bytes"};
  static const std::set<std::string> exact = {"numeric", "decimal", "number", "dec"};
  // A type that already carries arguments, such as varchar(20), is kept as written.
  if (c.type.find('(') != std::string::npos) return c.type;
  const std::string t = to_lower(trim(c.type));
  // The lookup uses the trimmed lower-case type, but the output keeps the original: VARCHAR with
  // length 50 gives VARCHAR(50), and a sized type without a length stays bare.
  if (sized.count(t) && c.length) return fmt::format("{}({})", c.type, *c.length);
  // A missing scale becomes 0: decimal with precision 10 gives decimal(10,0).
  if (exact.count(t) && c.precision) return fmt::format("{}({},{})", c.type, *c.precision, c.scale.value_or(0));
  return c.type;
}

}  // namespace

std::string create_table_statement(const std::string& agent_tag, const std::string& schema,
                                   const std::string& table, const std::vector<Column>& columns) {
  const Dialect d = dialect_of(agent_tag);
  std::vector<std::string> lines, keys;
  for (const auto& c : columns) {
    lines.push_back("  " + quote(d, c.name) + " " + type_with_arguments(c) + (c.nullable ? "" : " NOT NULL"));
    // Only a JSON boolean true marks a key column; any other value is ignored.
    if (c.pk.is_boolean() && c.pk.get<bool>()) keys.push_back(quote(d, c.name));
  }
  if (!keys.empty())
    lines.push_back(std::string("  ") + (d.named_key ? "CONSTRAINT " + quote(d, "PK_" + table) + " " : "") +
                    "PRIMARY KEY (" + join(keys, ", ") + ")" + d.key_suffix);
  // Schema and table are quoted separately, giving "s"."t" by default, and the table suffix
  // follows the closing parenthesis.
  return "CREATE TABLE " + quote(d, schema) + "." + quote(d, table) + " (\n" + join(lines, ",\n") + "\n)" +
         d.table_suffix;
}

}  // namespace qv::sandbox
