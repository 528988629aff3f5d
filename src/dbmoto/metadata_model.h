// The in-memory model of a DBMoto metadata export: connections with their
// schemas and tables, groups and chains, replications, field mappings and the
// journal checkpoints, plus the statistics a conversion report shows. Every
// map keeps the order in which the export listed its rows.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dbmoto/ordered_map.h"

namespace qv::dbmoto {

struct Field {
  std::string name;
  std::string type;
  std::int64_t data_length = 0;
  std::int64_t numeric_precision = 0;
  std::int64_t numeric_scale = 0;
  bool allow_null = true;
};

struct Table {
  std::string id;
  std::string name;
  std::string schema_id;
  std::vector<Field> fields;              // document order
  std::vector<std::string> primary_keys;  // field names, document order
};

struct Schema {
  std::string id;
  std::string name;
  std::string connection_id;
  std::optional<std::string> catalog_name;  // the database the schema lives in
  OrderedMap<bool> table_ids;               // tables attached to this schema
};

// Connect parameters keep their order; a repeated key replaces the value.
using ConnectParams = std::vector<std::pair<std::string, std::string>>;

struct Connection {
  std::string id;
  std::string name;
  bool is_source = false;
  std::vector<std::string> schema_ids;
  std::string dbms_version;
  std::string data_source_name;
  std::string connection_type;
  std::string database_type;
  ConnectParams connect_params;
};

struct Group {
  std::string name;
  std::string description;
};

struct Replication {
  std::string id;
  std::string name;
  std::string group_id;
  std::string status;           // "3" means disabled
  std::string source_table_id;  // empty when none
  std::string target_table_id;  // empty when none
};

struct JournalCheckpoint {
  std::string journal_library;
  std::string journal_name;
  std::string receiver_library;
  std::string receiver_name;
  std::string sequence_number;  // 20 digits
  std::int64_t timestamp = 0;
};

enum class MappingKind { Direct, Expression };

struct FieldMapping {
  std::string target_field_id;
  std::string source_expression;
  MappingKind kind = MappingKind::Direct;
};

// Field names by (table id, field id), for every field row of the export,
// including fields of tables the export does not list.
class FieldNames {
 public:
  // Records a name; a repeated (table, field) pair replaces the name.
  void add(const std::string& table_id, const std::string& field_id, const std::string& name);
  // The name of a field, or nullptr.
  const std::string* name_of(const std::string& table_id, const std::string& field_id) const;
  // The (field id, name) pairs of one table in document order (empty when none).
  const std::vector<std::pair<std::string, std::string>>& fields_of(const std::string& table_id) const;
  std::size_t size() const { return count_; }

 private:
  struct TableEntry {
    std::vector<std::pair<std::string, std::string>> fields;
    std::unordered_map<std::string, std::size_t> by_id;
  };
  std::unordered_map<std::string, TableEntry> tables_;
  std::size_t count_ = 0;
};

// Everything the reader builds from one export.
struct Metadata {
  OrderedMap<Connection> connections;
  OrderedMap<Schema> schemas;  // schemas attached to a known connection
  OrderedMap<Table> tables;    // every table row with an id, attached or not
  OrderedMap<Group> groups;
  OrderedMap<Group> chains;
  OrderedMap<Replication> replications;
  OrderedMap<std::string> refresh_filters;                         // replication id -> filter
  OrderedMap<OrderedMap<JournalCheckpoint>> journal_checkpoints;   // library -> journal -> record
  OrderedMap<std::string> source_to_target_schemas;                // schema name -> schema name
  OrderedMap<OrderedMap<FieldMapping>> field_mappings;             // replication id -> key -> mapping
  OrderedMap<OrderedMap<std::string>> record_id_mappings;          // replication id -> target field id -> expression
  FieldNames field_names;
};

// One connection as the report lists it.
struct ConnectionDetail {
  std::string id;
  std::string name;
  std::string role;  // "SOURCE" or "TARGET"
  std::string database_type;
  std::string dbms_version;
  std::string data_source_name;
  std::string connection_type;
};

// Figures gathered while converting, for the conversion report.
struct ConversionStats {
  std::string xml_path;
  std::size_t total_connections = 0;
  std::size_t source_connections = 0;
  std::size_t target_connections = 0;
  std::vector<ConnectionDetail> connection_details;
  std::size_t schemas = 0;
  std::size_t tables = 0;
  std::size_t tables_with_fields = 0;
  std::size_t tables_with_primary_keys = 0;
  std::size_t fields = 0;
  std::size_t primary_keys = 0;
  std::size_t groups = 0;
  std::size_t chains = 0;
  std::size_t replications = 0;
  std::size_t schema_mappings = 0;
  std::size_t yaml_files_exported = 0;
  std::size_t tables_exported = 0;
  std::vector<std::string> warnings;  // what the export skipped, and why
};

}  // namespace qv::dbmoto
