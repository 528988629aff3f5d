/*
 * Builds a Metadata model from an export file. parse_xml checks the path, reads all rows once
 * through read_rows, then runs the reading steps below in a fixed order. Each step fills part of
 * the model and writes progress lines to one PrintBatch, which is flushed at the end. The order
 * matters: schemas attach only to connections already read, tables only to known schemas, and
 * fields only to known tables. The schema mapping needs replications, connections, schemas and
 * tables in place, and read_fields and parse_xml together fill the ConversionStats.
 */
#include "dbmoto/metadata_reader.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <unordered_map>

#include "core/errors.h"
#include "core/text.h"
#include "dbmoto/database_types.h"
#include "dbmoto/print_batch.h"
#include "dbmoto/xml_rows.h"
#include "log/log.h"

namespace qv::dbmoto {

// ---------------------------------------------------------------------------
// FieldNames

void FieldNames::add(const std::string& table_id, const std::string& field_id, const std::string& name) {
  // operator[] creates the table's entry on first use. A repeated field id keeps its first
  // position and only its name is replaced, so count_ counts distinct (table, field) pairs.
  TableEntry& entry = tables_[table_id];
  auto it = entry.by_id.find(field_id);
  if (it != entry.by_id.end()) {
    entry.fields[it->second].second = name;
    return;
  }
  entry.by_id.emplace(field_id, entry.fields.size());
  entry.fields.emplace_back(field_id, name);
  ++count_;
}

const std::string* FieldNames::name_of(const std::string& table_id, const std::string& field_id) const {
  auto t = tables_.find(table_id);
  if (t == tables_.end()) return nullptr;
  auto f = t->second.by_id.find(field_id);
  // The pointer refers into the table's vector, so a later add to the same table may invalidate
  // it.
  return f == t->second.by_id.end() ? nullptr : &t->second.fields[f->second].second;
}

const std::vector<std::pair<std::string, std::string>>& FieldNames::fields_of(const std::string& table_id) const {
  // A static empty vector lets an unknown table id return a reference rather than a copy.
  static const std::vector<std::pair<std::string, std::string>> kNone;
  auto t = tables_.find(table_id);
  return t == tables_.end() ? kNone : t->second.fields;
}

namespace {

using Kind = RowKind;

std::string str(std::string_view v) { return std::string(v); }

// ---------------------------------------------------------------------------
// The steps of reading, in the order they run.

void read_groups_and_chains(const RowSet& rows, Metadata& m, PrintBatch& out) {
  out.line("Extracting groups and chains...");
  for (std::size_t i = 0; i < rows.count(Kind::Groups); ++i) {
    Row row = rows.row(Kind::Groups, i);
    std::string id = str(row.text("GroupID"));
    std::string name = str(row.text("Name"));
    // Rows lacking an id or a name are skipped. Type "0" makes a group, "1" a chain, and any other
    // Type is dropped without a message.
    if (id.empty() || name.empty()) continue;
    std::string_view type = row.text("Type");
    Group group{name, str(row.text("Description"))};
    if (type == "0") {
      m.groups.set(id, group);
      out.line(fmt::format("  Found group: {} (ID: {})", name, id));
    } else if (type == "1") {
      m.chains.set(id, group);
      out.line(fmt::format("  Found chain: {} (ID: {})", name, id));
    }
  }
}

void read_replications(const RowSet& rows, Metadata& m) {
  for (std::size_t i = 0; i < rows.count(Kind::Replications); ++i) {
    Row row = rows.row(Kind::Replications, i);
    Replication r;
    r.id = str(row.text("ReplicationID"));
    r.group_id = str(row.text("GroupID"));
    r.name = str(row.text("Name"));
    // Id, group id and name are required; status and table ids may stay empty. Empty table ids
    // later keep the replication out of the schema mapping.
    if (r.id.empty() || r.group_id.empty() || r.name.empty()) continue;
    r.status = str(row.text("ReplStatus"));
    r.source_table_id = str(row.text("SrcTableID"));
    r.target_table_id = str(row.text("TrgTableID"));
    // The key is copied before r is moved into the map, so it is never read from a moved-from
    // object.
    std::string id = r.id;
    m.replications.set(id, std::move(r));
  }
}

void read_refresh_filters(const RowSet& rows, Metadata& m, PrintBatch& out) {
  for (std::size_t i = 0; i < rows.count(Kind::ReplStatuses); ++i) {
    Row row = rows.row(Kind::ReplStatuses, i);
    std::string id = str(row.text("ReplicationID"));
    if (id.empty()) continue;
    std::optional<std::string> filter = refresh_filter_from_properties(row.text("Properties"));
    // Rows whose properties hold no non-blank RefreshFilter are skipped; the stored filter is
    // already unescaped.
    if (!filter) continue;
    out.line(fmt::format("  Found refresh filter for replication {}: {}", id, *filter));
    m.refresh_filters.set(id, std::move(*filter));
  }
}

void read_connections(const RowSet& rows, Metadata& m, PrintBatch& out) {
  out.line("Extracting connections...");
  for (std::size_t i = 0; i < rows.count(Kind::Connections); ++i) {
    Row row = rows.row(Kind::Connections, i);
    Connection c;
    c.id = str(row.text("ConnectionID"));
    if (c.id.empty()) continue;
    c.name = str(row.first_text({"n", "Name", "name"}));
    // Connections without a name get "Connection_" plus their id, e.g. "Connection_7".
    if (c.name.empty()) c.name = "Connection_" + c.id;
    // A missing IsSource counts as "N", making the connection a target; "y" in any case makes it a
    // source.
    c.is_source = to_upper(row.child("IsSource").value_or("N")) == "Y";
    c.connect_params = parse_connect_params(row.text("ConnectParams"));
    c.dbms_version = connect_param(c.connect_params, "dbversion");
    c.data_source_name = connect_param(c.connect_params, "datasourcename");
    c.connection_type = connect_param(c.connect_params, "connectiontype");
    // The database type prefers datasourcename, then connectiontype from the connect parameters,
    // and only then the row's own Type column.
    c.database_type = !c.data_source_name.empty() ? c.data_source_name
                      : !c.connection_type.empty() ? c.connection_type
                                                   : str(row.text("Type"));
    out.line(fmt::format("  Found {} connection: {} (ID: {}) -> {} ({})", c.is_source ? "source" : "target",
                         c.name, c.id, c.database_type.empty() ? "Unknown database" : c.database_type,
                         c.dbms_version.empty() ? "unknown version" : c.dbms_version));
    std::string id = c.id;
    // A repeated connection id carries the schema ids already gathered for it into the replacing
    // record.
    if (Connection* existing = m.connections.find(id)) c.schema_ids = existing->schema_ids;
    m.connections.set(id, std::move(c));
  }
  std::size_t sources = 0;
  // Counted over the map rather than per row, so a connection id that appears twice counts once.
  // Targets are the remainder.
  for (const auto& [id, c] : m.connections) sources += c.is_source ? 1 : 0;
  out.line(fmt::format("Found {} database connections ({} source, {} target)", m.connections.size(), sources,
                       m.connections.size() - sources));
}

// Catalog id to name. It is used only by read_schemas for the schema's database name and is not
// kept in Metadata.
OrderedMap<std::string> read_catalogs(const RowSet& rows, PrintBatch& out) {
  OrderedMap<std::string> catalogs;
  for (std::size_t i = 0; i < rows.count(Kind::Catalogs); ++i) {
    Row row = rows.row(Kind::Catalogs, i);
    std::string id = str(row.text("CatalogID"));
    std::string name = str(row.first_text({"Name", "n", "name"}));
    if (id.empty() || name.empty()) continue;
    out.line(fmt::format("  Found catalog: {} (ID: {})", name, id));
    catalogs.set(id, name);
  }
  return catalogs;
}

void read_schemas(const RowSet& rows, const OrderedMap<std::string>& catalogs, Metadata& m, PrintBatch& out) {
  out.line("Extracting schemas...");
  for (std::size_t i = 0; i < rows.count(Kind::Schemas); ++i) {
    Row row = rows.row(Kind::Schemas, i);
    Schema s;
    s.id = str(row.text("SchemaID"));
    s.connection_id = str(row.text("ConnectionID"));
    Connection* connection = m.connections.find(s.connection_id);
    // A schema needs an id and a connection already read by read_connections; all other schema
    // rows are left out.
    if (s.id.empty() || connection == nullptr) continue;
    s.name = str(row.first_text({"n", "Name", "name"}));
    if (s.name.empty()) s.name = "Schema_" + s.id;
    std::string_view catalog_id = row.text("CatalogID");
    // An empty or unknown CatalogID leaves catalog_name unset, which drops the "(database: ...)"
    // suffix below.
    if (const std::string* catalog = catalog_id.empty() ? nullptr : catalogs.find(catalog_id)) {
      s.catalog_name = *catalog;
    }
    std::string line = fmt::format("  Found schema: {} (ID: {})", s.name, s.id);
    if (s.catalog_name) line += fmt::format(" (database: {})", *s.catalog_name);
    out.line(line);
    const Schema* earlier = m.schemas.find(s.id);
    // The schema id is added to the connection's list unless an earlier row with this id belonged
    // to the same connection, so repeated rows add no duplicates. If a repeated id names another
    // connection, both connections list it.
    bool attached = earlier != nullptr && earlier->connection_id == s.connection_id;
    if (!attached) connection->schema_ids.push_back(s.id);
    std::string id = s.id;
    m.schemas.set(id, std::move(s));
  }
  out.line(fmt::format("Found {} schemas linked to connections", m.schemas.size()));
}

void read_tables(const RowSet& rows, Metadata& m, PrintBatch& out) {
  out.line("Extracting tables...");
  std::size_t linked = 0;
  for (std::size_t i = 0; i < rows.count(Kind::Tables); ++i) {
    Row row = rows.row(Kind::Tables, i);
    Table t;
    t.id = str(row.text("TableID"));
    // Every table with an id is kept even when its schema is unknown. Only tables of a known
    // schema are attached to it and counted as linked.
    if (t.id.empty()) continue;
    t.schema_id = str(row.text("SchemaID"));
    t.name = str(row.first_text({"n", "Name", "name"}));
    if (t.name.empty()) t.name = "Table_" + t.id;
    if (Schema* schema = m.schemas.find(t.schema_id)) {
      schema->table_ids.set(t.id, true);
      ++linked;
    }
    std::string id = t.id;
    m.tables.set(id, std::move(t));
  }
  out.line(fmt::format("Found {} tables linked to schemas (out of {} total tables)", linked, m.tables.size()));
}

void read_fields(const RowSet& rows, Metadata& m, ConversionStats& stats, PrintBatch& out) {
  out.line("Extracting fields and primary keys...");
  std::size_t field_count = 0;
  std::size_t primary_key_count = 0;
  std::size_t skipped_composite_keys = 0;
  for (std::size_t i = 0; i < rows.count(Kind::Fields); ++i) {
    Row row = rows.row(Kind::Fields, i);
    // Counted before the table lookup, so field_count and the stats include rows of tables that
    // were not read.
    ++field_count;
    Table* table = m.tables.find(row.text("TableID"));
    if (table == nullptr) continue;
    Field f;
    f.name = str(row.first_text({"n", "Name", "name"}));
    if (f.name.empty()) f.name = "Field_" + str(row.text("FieldID"));
    std::string type = trim(row.text("Type"));
    // An empty type becomes VARCHAR and TIMESTMP becomes TIMESTAMP. Sizes that do not parse as
    // integers become 0, and a missing AllowNull means nullable.
    f.type = normalise_field_type(type.empty() ? "VARCHAR" : type);
    f.data_length = parse_integer(row.text("Size")).value_or(0);
    f.numeric_precision = parse_integer(row.text("Precision")).value_or(0);
    f.numeric_scale = parse_integer(row.text("Scale")).value_or(0);
    f.allow_null = to_upper(trim(row.child("AllowNull").value_or("Y"))) == "Y";
    std::string field_name = f.name;
    table->fields.push_back(std::move(f));

    std::string_view position = row.text("PrimaryKeyPos");
    // For PrimaryKeyPos, empty means not a key and non-integer text only warns. A value of 1 or
    // more appends the field to primary_keys in row order, so rows with positions 2 then 1 keep
    // that order. 0 is counted as skipped, and negative values are ignored silently.
    if (position.empty()) continue;
    std::optional<std::int64_t> pos = parse_integer(position);
    if (!pos) {
      out.line(fmt::format("    Warning: Invalid PrimaryKeyPos value '{}' for field {} in table {} (Table ID: {})",
                           position, field_name, table->name, table->id));
    } else if (*pos >= 1) {
      table->primary_keys.push_back(field_name);
      ++primary_key_count;
      out.line(fmt::format("    Found primary key: {} in table {} (Table ID: {}) - PrimaryKeyPos={}", field_name,
                           table->name, table->id, *pos));
    } else if (*pos == 0) {
      ++skipped_composite_keys;
      out.line(fmt::format("    Skipping non-primary key: {} in table {} (Table ID: {}) - PrimaryKeyPos=0",
                           field_name, table->name, table->id));
    }
  }
  std::size_t with_fields = 0;
  std::size_t with_keys = 0;
  // Table-level counts are taken after all rows, over distinct tables.
  for (const auto& [id, t] : m.tables) {
    with_fields += t.fields.empty() ? 0 : 1;
    with_keys += t.primary_keys.empty() ? 0 : 1;
  }
  out.line(fmt::format("Found {} fields linked to tables", field_count));
  out.line(fmt::format("Found {} primary keys (PrimaryKeyPos>=1)", primary_key_count));
  out.line(fmt::format("Skipped {} non-primary key fields (PrimaryKeyPos=0)", skipped_composite_keys));
  out.line(fmt::format("Tables with fields: {}", with_fields));
  out.line(fmt::format("Tables without fields: {}", m.tables.size() - with_fields));
  out.line(fmt::format("Tables with primary keys: {}", with_keys));
  stats.tables = m.tables.size();
  stats.tables_with_fields = with_fields;
  stats.tables_with_primary_keys = with_keys;
  stats.fields = field_count;
  stats.primary_keys = primary_key_count;
}

void read_journal_checkpoints(const RowSet& rows, Metadata& m, PrintBatch& out) {
  for (std::size_t i = 0; i < rows.count(Kind::ReplStatuses); ++i) {
    Row row = rows.row(Kind::ReplStatuses, i);
    std::unordered_map<std::string, std::string> props;
    // Later items with the same trimmed key overwrite earlier ones. Only "\;" is unescaped here,
    // unlike the refresh filter.
    for (auto& [key, value] : split_properties(row.text("Properties"))) {
      props[trim(key)] = replace_all(trim(value), "\\;", ";");
    }
    auto prop = [&](const char* key) {
      auto it = props.find(key);
      return it == props.end() ? std::string() : it->second;
    };
    JournalCheckpoint cp;
    cp.journal_library = prop("JournalLibrary");
    cp.journal_name = prop("JournalName");
    cp.receiver_library = prop("ReceiverLibrary");
    cp.receiver_name = prop("ReceiverName");
    // All four journal and receiver names are required; status rows without them carry no
    // checkpoint.
    if (cp.receiver_name.empty() || cp.receiver_library.empty() || cp.journal_name.empty() ||
        cp.journal_library.empty()) {
      continue;
    }
    std::string sequence = str(row.text("TransactionID"));
    // Sequence numbers are left-padded with zeros to 20 characters, so "12345" becomes
    // "00000000000000012345"; longer values are kept as they are.
    if (sequence.size() < 20) sequence.insert(0, 20 - sequence.size(), '0');
    cp.sequence_number = sequence;
    std::string_view ts = row.text("TransactionTS");
    if (!ts.empty()) {
      std::optional<std::int64_t> value = parse_integer(ts);
      // An empty TransactionTS leaves timestamp at 0, but non-integer text throws and ends the
      // whole parse.
      if (!value) {
        throw Error(fmt::format("Invalid TransactionTS value '{}' for replication {}: not an integer", ts,
                                row.text("ReplicationID")));
      }
      cp.timestamp = *value;
    }
    // The library entry is created only for rows that passed the checks above.
    OrderedMap<JournalCheckpoint>& journals = m.journal_checkpoints[cp.journal_library];
    if (const JournalCheckpoint* existing = journals.find(cp.journal_name)) {
      // Per library and journal, the checkpoint with the smallest timestamp is kept. With ts 500
      // stored, a row with 500 or 600 is skipped, while one with 400 replaces it.
      if (cp.timestamp >= existing->timestamp) {
        out.line(fmt::format(
            "  Skipped newer checkpoint for journalLibrary '{}', journal '{}' (ts={} >= existing ts={})",
            cp.journal_library, cp.journal_name, cp.timestamp, existing->timestamp));
        continue;
      }
    }
    out.line(fmt::format("  Found journal checkpoint for journalLibrary '{}', journal '{}': seq={}, ts={}",
                         cp.journal_library, cp.journal_name, cp.sequence_number, cp.timestamp));
    std::string name = cp.journal_name;
    journals.set(name, std::move(cp));
  }
}

// For every table, the first schema of a source (or target) connection that
// holds it.
std::unordered_map<std::string, const Schema*> first_schema_by_table(const Metadata& m, bool sources) {
  std::unordered_map<std::string, const Schema*> index;
  for (const auto& [cid, connection] : m.connections) {
    if (connection.is_source != sources) continue;
    for (const std::string& sid : connection.schema_ids) {
      const Schema* schema = m.schemas.find(sid);
      if (schema == nullptr) continue;
      // emplace keeps the first schema seen, so when a table sits in several schemas, the earliest
      // connection and schema order wins.
      for (const auto& [tid, unused] : schema->table_ids) index.emplace(tid, schema);
    }
  }
  return index;
}

void map_source_to_target_schemas(Metadata& m, PrintBatch& out) {
  out.line("Building source-to-target schema mappings...");
  auto source_index = first_schema_by_table(m, true);
  auto target_index = first_schema_by_table(m, false);
  auto connection_name = [&](const Schema* s) {
    const Connection* c = m.connections.find(s->connection_id);
    return c ? c->name : std::string();
  };
  for (const auto& [rid, r] : m.replications) {
    // Replications lacking either table, or whose tables sit in no source or no target schema,
    // produce no mapping.
    if (r.source_table_id.empty() || r.target_table_id.empty()) continue;
    auto src = source_index.find(r.source_table_id);
    auto trg = target_index.find(r.target_table_id);
    if (src == source_index.end() || trg == target_index.end()) continue;
    const Schema* s = src->second;
    const Schema* t = trg->second;
    // Mappings are keyed by schema name, not id. The first target found wins, and every later
    // replication pointing elsewhere prints its own warning.
    if (const std::string* mapped = m.source_to_target_schemas.find(s->name)) {
      if (*mapped != t->name) {
        out.line(fmt::format("  Warning: Source schema '{}' maps to multiple targets: '{}' and '{}'", s->name,
                             *mapped, t->name));
      }
      continue;
    }
    m.source_to_target_schemas.set(s->name, t->name);
    out.line(fmt::format("  Mapped source schema '{}' ({}) -> target schema '{}' ({})", s->name,
                         connection_name(s), t->name, connection_name(t)));
  }
  out.line(fmt::format("Found {} unique source-to-target schema mappings", m.source_to_target_schemas.size()));
}

void read_field_mappings(const RowSet& rows, Metadata& m, PrintBatch& out) {
  out.line("Extracting field mappings...");
  for (std::size_t i = 0; i < rows.count(Kind::FieldMappings); ++i) {
    Row row = rows.row(Kind::FieldMappings, i);
    std::string repl_id = str(row.text("ReplicationID"));
    // A missing IsForth counts as "Y"; only rows whose value is "Y" in any case are read.
    if (repl_id.empty() || to_upper(row.child("IsForth").value_or("Y")) != "Y") continue;
    std::string source_field_id = str(row.text("SrcFieldID"));
    std::string target_field_id = str(row.text("TrgFieldID"));
    std::string expression = str(row.text("SrcExpression"));
    // A row with a source field maps directly under that field id. Otherwise a row with both an
    // expression and a target field is kept under "expr_" plus the target id, and rows with
    // neither are dropped.
    if (!source_field_id.empty()) {
      m.field_mappings[repl_id].set(source_field_id,
                                    FieldMapping{target_field_id, expression, MappingKind::Direct});
    } else if (!expression.empty() && !target_field_id.empty()) {
      m.field_mappings[repl_id].set("expr_" + target_field_id,
                                    FieldMapping{target_field_id, expression, MappingKind::Expression});
      // Expressions containing [!RecordID] are also indexed by replication and target field.
      if (expression.find("[!RecordID]") != std::string::npos) {
        m.record_id_mappings[repl_id].set(target_field_id, expression);
        out.line(fmt::format("    Found [!RecordID] mapping: replication {}, target field {}", repl_id,
                             target_field_id));
      }
    }
  }
  std::size_t total_mappings = 0;
  for (const auto& [rid, mappings] : m.field_mappings) total_mappings += mappings.size();
  out.line(fmt::format("Found {} field mappings across {} replications", total_mappings, m.field_mappings.size()));
}

void read_field_names(const RowSet& rows, Metadata& m, PrintBatch& out) {
  out.line("Building field ID to name lookup...");
  for (std::size_t i = 0; i < rows.count(Kind::Fields); ++i) {
    Row row = rows.row(Kind::Fields, i);
    std::string_view field_id = row.text("FieldID");
    std::string_view table_id = row.text("TableID");
    std::string_view name = row.first_text({"n", "Name", "name"});
    // Unlike read_fields, this covers fields of tables that were never read, and a missing name
    // skips the row instead of inventing one.
    if (field_id.empty() || table_id.empty() || name.empty()) continue;
    m.field_names.add(str(table_id), str(field_id), str(name));
  }
  out.line(fmt::format("Built lookup with {} field ID entries", m.field_names.size()));
}

bool is_regular_file(const std::string& path) {
  struct stat st{};
  // A missing path, a directory or any stat failure counts as no file.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

Metadata parse_xml(const std::string& xml_path, ConversionStats& stats) {
  stats.xml_path = xml_path;
  if (xml_path.empty()) {
    throw Error("XML path is required. Provide it via CLI argument or XML_PATH environment variable.");
  }
  // The path is checked before any rows are read, so an empty or non-file path fails with an Error
  // naming it.
  if (!is_regular_file(xml_path)) throw Error("XML file not found: " + xml_path);
  print_line("Parsing XML: " + xml_path);

  RowSet rows = read_rows(xml_path);
  Metadata m;
  PrintBatch out;
  read_groups_and_chains(rows, m, out);
  read_replications(rows, m);
  read_refresh_filters(rows, m, out);
  read_connections(rows, m, out);
  OrderedMap<std::string> catalogs = read_catalogs(rows, out);
  read_schemas(rows, catalogs, m, out);
  read_tables(rows, m, out);
  read_fields(rows, m, stats, out);
  // read_journal_checkpoints can throw on a bad TransactionTS; the flush below is then not
  // reached.
  read_journal_checkpoints(rows, m, out);
  map_source_to_target_schemas(m, out);
  read_field_mappings(rows, m, out);
  read_field_names(rows, m, out);

  out.line(fmt::format("Found {} groups", m.groups.size()));
  out.line(fmt::format("Found {} chains", m.chains.size()));
  out.line(fmt::format("Found {} replications", m.replications.size()));
  out.flush();

  stats.total_connections = m.connections.size();
  // The source count and details are reset because stats belongs to the caller and may hold
  // earlier figures. Tables, fields and keys were already set by read_fields.
  stats.source_connections = 0;
  stats.connection_details.clear();
  for (const auto& [id, c] : m.connections) {
    stats.source_connections += c.is_source ? 1 : 0;
    stats.connection_details.push_back(ConnectionDetail{c.id, c.name, c.is_source ? "SOURCE" : "TARGET",
                                                        c.database_type, c.dbms_version, c.data_source_name,
                                                        c.connection_type});
  }
  stats.target_connections = stats.total_connections - stats.source_connections;
  stats.schemas = m.schemas.size();
  stats.groups = m.groups.size();
  stats.chains = m.chains.size();
  stats.replications = m.replications.size();
  stats.schema_mappings = m.source_to_target_schemas.size();
  return m;
}

}  // namespace qv::dbmoto
