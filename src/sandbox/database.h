// Discovery content of the sandbox: the databases behind the agents, with
// schemas, tables and typed columns. Large schemas are generated from a
// compact rule in the seed instead of being listed.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace qv::sandbox {

struct Column {
  std::string name;
  std::string type;               // native type name without length
  Json pk = false;                // served as is in `isPK` (boolean or "Y"/"N")
  bool nullable = true;
  bool identity = false;
  std::optional<long> length;     // characters
  std::optional<long> precision;  // digits
  std::optional<long> scale;
  std::optional<long> datetime_precision;
  std::optional<std::string> char_set;
  std::optional<std::string> default_value;
};

struct Table {
  std::string name;
  std::vector<Column> columns;
  // The column discovery answer's text, made on the first ask (a table's
  // columns never change once it exists). Guarded like the rest of the state.
  mutable std::string columns_answer;
};

struct Schema {
  std::string name;
  std::vector<Table> tables;
  const Table* find_table(const std::string& name) const;
};

struct Database {
  std::vector<Schema> schemas;
  const Schema* find_schema(const std::string& name) const;
  Schema& schema_for_update(const std::string& name);  // created when missing
};

// Builds a database from its seed description:
//   {"schemas": [{"name": "public", "tables": [{"name": "t", "columns": [...]}]},
//                {"name": "bench", "generate": {"tables": 1000, "columns": 20,
//                 "tablePrefix": "bench_", "types": ["VARCHAR(100)", ...]}}]}
// A column is an object {"name", "type", "pk", "nullable", "length",
// "precision", "scale", "identity", "charSet", "default"} or a text
// "name TYPE[(n[,m])] [PK] [NOT NULL] [IDENTITY]". Throws qv::Error.
Database parse_database(const Json& seed);
Column parse_column(const Json& seed);

// The signed 32-bit Java string hash of `text` (code points of its UTF-8).
int32_t java_string_hash(const std::string& text);
// Table id used in discovery: java_string_hash(schema + "." + table).
int32_t table_id(const std::string& schema, const std::string& table);

// Discovery records, carrying both member name sets clients read.
Json table_record(const std::string& schema, const Table& table);
Json column_record(const Column& column, int position);

}  // namespace qv::sandbox
