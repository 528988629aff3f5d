/*
 * Turns the parsed replication metadata into YAML files of table entries, one or more per source
 * schema, and writes a JSON record file for each journal checkpoint. Exporter indexes the metadata
 * once (where each table sits, the targets of each replication, and the group and chain
 * assignments) and builds each table's entry with its columns and keys. SchemaPlanner takes each
 * schema of a wanted connection, keeps the tables that have fields, sorts their entries into
 * buckets by target connection and schema, and renders one file per bucket. export_as_yaml plans
 * every file in memory, skipping with a warning anything whose names exceed the limit, and only
 * then writes them.
 */
#include "dbmoto/yaml_export.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>

#include "core/errors.h"
#include "core/limits.h"
#include "core/text.h"
#include "dbmoto/database_types.h"
#include "dbmoto/name_checks.h"
#include "dbmoto/print_batch.h"
#include "dbmoto/yaml_comments.h"
#include "yaml/yaml.h"

namespace qv::dbmoto {
namespace {

namespace fs = std::filesystem;

// Where a table sits: only tables attached to a schema of a connection.
struct TableInfo {
  // These pointers refer into the Metadata and are valid only while it lives.
  const Table* table = nullptr;
  const Schema* schema = nullptr;
  const Connection* connection = nullptr;
};

// The tables of a `tables` section: each source table once, in the order
// first added; a later entry for the same table replaces the earlier one.
struct TableList {
  // The three members stay in step: whitelist[i] and entries[i] belong together, and position maps
  // each name to its i.
  std::vector<std::string> whitelist;
  std::vector<Json> entries;  // entries[i] is the entry of whitelist[i]
  std::unordered_map<std::string, std::size_t> position;

  // Adding A, then B, then A again keeps the order A, B, with the second entry of A in place of
  // the first.
  void add(const std::string& table_name, Json entry) {
    auto [it, inserted] = position.emplace(table_name, whitelist.size());
    if (inserted) {
      whitelist.push_back(table_name);
      entries.push_back(std::move(entry));
    } else {
      entries[it->second] = std::move(entry);
    }
  }
  std::size_t size() const { return whitelist.size(); }
  bool empty() const { return whitelist.empty(); }

  // {whitelist: [...], custom: {name: entry, ...}}; the entries are moved.
  Json take_section() {
    // The entries are left moved-from, so this is called once per list; the whitelist is copied
    // and keeps its order.
    Json custom = Json::object();
    // Keys are already unique: append without the map's own search.
    auto& object = custom.get_ref<Json::object_t&>();
    object.reserve(whitelist.size());
    for (std::size_t i = 0; i < whitelist.size(); ++i) object.emplace_back(whitelist[i], std::move(entries[i]));
    Json tables = Json::object();
    tables["whitelist"] = whitelist;
    tables["custom"] = std::move(custom);
    return tables;
  }
};

// A target (connection, schema) and the entries that go to it.
struct Bucket {
  // The empty name is never used as a key here; add_entry in fill_buckets sets both fields on
  // first use.
  std::string target_connection;
  std::string target_schema;
  TableList active;
  // Kept apart from `active` so that disabled tables go into the commented-out part of the file.
  TableList disabled;
};

struct EntryResult {
  Json entry;
  // Unset when there is no target or the target sits in a source connection; callers then fall
  // back to other schema sources.
  std::optional<std::string> target_schema;      // of the target table, when there is one
  std::optional<std::string> target_connection;  // likewise
};

// Whether a template value counts as given: present and neither null, false,
// zero nor empty.
bool truthy(const Json* v) {
  // Under this rule "", 0, 0.0, false, [] and {} all count as not given, while the text "0" counts
  // as given.
  if (v == nullptr || v->is_null()) return false;
  if (v->is_string()) return !v->get_ref<const std::string&>().empty();
  if (v->is_object() || v->is_array()) return !v->empty();
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number_integer()) return v->get<long long>() != 0;
  if (v->is_number_float()) return v->get<double>() != 0.0;
  return true;
}

// Returns null for a null or non-object argument, so lookups can be chained through absent
// sections.
const Json* member(const Json* object, const char* key) {
  if (object == nullptr || !object->is_object()) return nullptr;
  auto it = object->find(key);
  return it == object->end() ? nullptr : &*it;
}

// A non-string value becomes its JSON text, so the number 5 gives "5" and true gives "true".
std::string scalar_text(const Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// Builds the table entries of one export run.
class Exporter {
 public:
  // The indexes are built once here; all later calls only read them.
  Exporter(const Metadata& m, PrintBatch& out) : m_(m), out_(out) { index(); }

  EntryResult build_table_entry(const Table& source, const std::string& target_table_id,
                                const Replication* replication) const;
  const TableInfo* info(const std::string& table_id) const {
    auto it = lookup_.find(table_id);
    return it == lookup_.end() ? nullptr : &it->second;
  }
  // A table that lives in a source connection; fill_buckets drops targets of this kind.
  bool is_known_source(const std::string& table_id) const {
    const TableInfo* i = info(table_id);
    return i != nullptr && i->connection->is_source;
  }
  // Tables without replications get the shared empty list, so a reference can always be returned.
  const std::vector<std::pair<std::string, std::string>>& targets_of(const std::string& table_id) const {
    static const std::vector<std::pair<std::string, std::string>> kNone;
    auto it = targets_.find(table_id);
    return it == targets_.end() ? kNone : it->second;
  }

 private:
  void index();

  const Metadata& m_;
  PrintBatch& out_;
  std::unordered_map<std::string, TableInfo> lookup_;
  // source table id -> (target table id, replication id), in replication order
  std::unordered_map<std::string, std::vector<std::pair<std::string, std::string>>> targets_;
  // source table id -> groupId / chainId assignments, in the order first set
  std::unordered_map<std::string, std::vector<std::pair<std::string, std::string>>> assignments_;
};

void Exporter::index() {
  // A group id is looked up among groups first, then among chains, so an id present in both counts
  // as a group.
  for (const auto& [rid, r] : m_.replications) {
    const char* key = nullptr;
    const Group* g = nullptr;
    if ((g = m_.groups.find(r.group_id))) {
      key = "groupId";
    } else if ((g = m_.chains.find(r.group_id))) {
      key = "chainId";
    }
    if (key == nullptr) continue;
    // Each source table holds at most one groupId and one chainId. Two replications of one table
    // in groups G1 and then G2 leave groupId G2, and a chain adds chainId beside it.
    auto& list = assignments_[r.source_table_id];
    bool replaced = false;
    for (auto& [k, v] : list) {
      if (k == key) {
        v = g->name;
        replaced = true;
      }
    }
    if (!replaced) list.emplace_back(key, g->name);
  }
  // A table reached through several schemas keeps the location visited last.
  for (const auto& [cid, c] : m_.connections) {
    for (const std::string& sid : c.schema_ids) {
      const Schema* s = m_.schemas.find(sid);
      if (s == nullptr) continue;
      for (const auto& [tid, unused] : s->table_ids) {
        if (const Table* t = m_.tables.find(tid)) lookup_[tid] = TableInfo{t, s, &c};
      }
    }
  }
  // Replications that lack either table id are left out, so their source tables export with no
  // target.
  for (const auto& [rid, r] : m_.replications) {
    if (r.source_table_id.empty() || r.target_table_id.empty()) continue;
    targets_[r.source_table_id].emplace_back(r.target_table_id, rid);
  }
}

// Builds the entry in steps. First one column per source field, renamed by a direct field mapping,
// then the columns the target fills from expressions, then the record-number columns. Keys are
// chosen next, and the groupId and chainId assignments come last. column_at stops any later step
// from adding a column whose name is already present.
EntryResult Exporter::build_table_entry(const Table& source, const std::string& target_table_id,
                                        const Replication* replication) const {
  EntryResult result;
  const TableInfo* source_info = info(source.id);
  // An empty target id means the entry is built with no target table, and nothing is renamed.
  const TableInfo* target_info = target_table_id.empty() ? nullptr : info(target_table_id);
  std::string source_db = source_info ? source_info->connection->database_type : std::string();
  std::string target_db = target_info ? target_info->connection->database_type : std::string();
  // Field mappings of the replication, keyed by source field id.
  const OrderedMap<FieldMapping>* mappings = replication ? m_.field_mappings.find(replication->id) : nullptr;

  // The first field id of the source table carrying each name.
  std::unordered_map<std::string, std::string> source_field_id;
  // emplace keeps the first field id seen for each name.
  for (const auto& [fid, name] : m_.field_names.fields_of(source.id)) source_field_id.emplace(name, fid);
  auto target_field_name = [&](const std::string& field_id) -> const std::string* {
    return target_table_id.empty() ? nullptr : m_.field_names.name_of(target_table_id, field_id);
  };

  // Columns, one per source field.
  Json columns = Json::array();
  // The first column of each name, by position.
  std::unordered_map<std::string, std::size_t> column_at;
  for (const Field& f : source.fields) {
    std::string name = f.name;
    if (mappings) {
      auto sid = source_field_id.find(f.name);
      const FieldMapping* mapping = sid == source_field_id.end() ? nullptr : mappings->find(sid->second);
      // Only direct mappings rename. If the mapped target field id has no name, the source name
      // stays.
      if (mapping && mapping->kind == MappingKind::Direct) {
        if (const std::string* mapped = target_field_name(mapping->target_field_id)) {
          name = *mapped;
          out_.line(fmt::format("        Mapped field: {} -> {}", f.name, name));
        }
      }
    }
    Json column = Json::object();
    column["name"] = name;
    // An empty type is read as VARCHAR before it is mapped to the target database's type.
    column["type"] = map_type_for_target(f.type.empty() ? "VARCHAR" : f.type, source_db, target_db);
    column["dataLength"] = f.data_length;
    column["numericPrecision"] = f.numeric_precision;
    column["numericScale"] = f.numeric_scale;
    column["isNullable"] = f.allow_null;
    // Present only on renamed columns; it names the source field the column reads from.
    if (name != f.name) column["sourceName"] = f.name;
    // If two source fields end up with one name, both columns are kept, but column_at points at
    // the first.
    column_at.emplace(name, columns.size());
    columns.push_back(std::move(column));
  }

  // Columns the target fills from expressions.
  if (mappings && !mappings->empty() && target_info) {
    std::unordered_map<std::string_view, const Field*> target_fields;  // the first field of each name
    for (const Field& tf : target_info->table->fields) target_fields.emplace(tf.name, &tf);
    for (const auto& [key, mapping] : *mappings) {
      if (mapping.kind != MappingKind::Expression) continue;
      // Expressions containing "[!RecordID]" are left out of this step.
      if (mapping.source_expression.find("[!RecordID]") != std::string::npos) continue;
      const std::string* name = target_field_name(mapping.target_field_id);
      // Skipped when the target field has no name or a column of that name already exists.
      if (name == nullptr || column_at.count(*name)) continue;
      auto found = target_fields.find(*name);
      // The target field must exist in the target table, since it supplies the type and size.
      if (found == target_fields.end()) continue;
      const Field* definition = found->second;
      Json column = Json::object();
      column["name"] = *name;
      column["type"] =
          map_type_for_target(definition->type.empty() ? "VARCHAR" : definition->type, source_db, target_db);
      column["dataLength"] = definition->data_length;
      column["numericPrecision"] = definition->numeric_precision;
      column["numericScale"] = definition->numeric_scale;
      column["isNullable"] = definition->allow_null;
      column_at.emplace(*name, columns.size());
      columns.push_back(std::move(column));
      out_.line(fmt::format("        Added expression column: {}", *name));
    }
  }

  // The relative record number of the source row feeds a target field.
  if (replication) {
    if (const OrderedMap<std::string>* record_ids = m_.record_id_mappings.find(replication->id)) {
      for (const auto& [target_field_id, expression] : *record_ids) {
        const std::string* known = target_field_name(target_field_id);
        // A target field id without a known name falls back to the column name "ID".
        std::string name = known ? *known : std::string("ID");
        if (auto existing = column_at.find(name); existing != column_at.end()) {
          // An existing column of that name is re-pointed to _RRN instead of gaining a duplicate.
          columns[existing->second]["sourceName"] = "_RRN";
          out_.line(fmt::format(
              "      Updated existing column '{}' to sourceName=_RRN (overrides direct field mapping)", name));
          continue;
        }
        Json column = Json::object();
        column["name"] = name;
        // Record-number columns always get DECIMAL(15, 0) and are never nullable.
        column["type"] = "DECIMAL";
        column["dataLength"] = 15;
        column["numericPrecision"] = 15;
        column["numericScale"] = 0;
        column["isNullable"] = false;
        column["sourceName"] = "_RRN";
        column_at.emplace(name, columns.size());
        columns.push_back(std::move(column));
        out_.line(fmt::format("      Added _RRN source column mapped to target field '{}'", name));
      }
    }
  }

  // The entry's name: the target table's when there is a real target.
  std::string export_name = source.name;
  // A target in a source connection does not rename the entry, and its schema and connection stay
  // unset.
  if (target_info && !target_info->connection->is_source) {
    export_name = target_info->table->name;
    result.target_schema = target_info->schema->name;
    result.target_connection = target_info->connection->name;
    out_.line(fmt::format("      Mapped source table '{}' -> target table '{}' (schema: {}, connection: {})",
                          source.name, export_name, *result.target_schema, *result.target_connection));
  }

  Json& entry = result.entry;
  entry = Json::object();
  entry["name"] = export_name;
  entry["columns"] = std::move(columns);
  if (replication) {
    const std::string* filter = m_.refresh_filters.find(replication->id);
    // A refresh filter becomes whereClause only when it has text.
    if (filter && !filter->empty()) entry["whereClause"] = *filter;
  }

  // Keys: the source's primary keys, else the record number, else the
  // target's keys traced back to source fields, else every column.
  std::vector<std::string> keys = source.primary_keys;
  const Json& cols = entry["columns"];
  if (keys.empty()) {
    for (const Json& column : cols) {
      auto sn = column.find("sourceName");
      // The first column read from _RRN makes _RRN the only key.
      if (sn != column.end() && *sn == "_RRN") {
        keys = {"_RRN"};
        out_.line(fmt::format("      No primary keys found for table {}, using _RRN as key (fallback)", source.name));
        break;
      }
    }
  }
  if (keys.empty() && target_info && !target_info->table->primary_keys.empty()) {
    std::unordered_map<std::string, std::string> target_field_id;
    // Target field id by name; emplace keeps the first id per name.
    for (const auto& [fid, name] : m_.field_names.fields_of(target_table_id)) target_field_id.emplace(name, fid);
    // The first direct mapping onto each target field: its source field id.
    std::unordered_map<std::string_view, std::string_view> source_of_target;
    if (mappings) {
      for (const auto& [source_fid, mapping] : *mappings) {
        // emplace keeps the first direct mapping onto each target field.
        if (mapping.kind == MappingKind::Direct) source_of_target.emplace(mapping.target_field_id, source_fid);
      }
    }
    // Suppose target key CUSTNO has field id 7, and source field 3, named CUST_NO, maps directly
    // onto it: the key becomes CUST_NO. A key with no mapping back keeps its target name.
    for (const std::string& target_key : target_info->table->primary_keys) {
      std::string key = target_key;
      auto tid = target_field_id.find(target_key);
      auto source_fid = tid == target_field_id.end() ? source_of_target.end() : source_of_target.find(tid->second);
      if (source_fid != source_of_target.end()) {
        if (const std::string* source_name = m_.field_names.name_of(source.id, std::string(source_fid->second)))
          key = *source_name;
      }
      keys.push_back(key);
    }
    out_.line(fmt::format("      No source PKs for table {}, derived from target: {}", source.name,
                          python_list(keys)));
  }
  if (keys.empty()) {
    for (const Json& column : cols) {
      auto sn = column.find("sourceName");
      // Each column gives its sourceName when it has one, else its name. No column here reads from
      // _RRN, since that would have been chosen above.
      keys.push_back(sn != column.end() ? sn->get<std::string>() : column["name"].get<std::string>());
    }
    out_.line(fmt::format(
        "      No primary keys found for table {}, using all {} columns as composite key (last-resort fallback)",
        source.name, keys.size()));
  }
  entry["keys"] = keys;

  // The groupId and chainId values set in index(); chainId lines are later commented out by
  // comment_out_chain_ids.
  auto assigned = assignments_.find(source.id);
  if (assigned != assignments_.end()) {
    for (const auto& [key, value] : assigned->second) entry[key] = value;
  }
  return result;
}

// Only "/" is replaced, so "A/B__S.yaml" becomes "A_B__S.yaml".
std::string safe_file_name(std::string name) { return replace_all(std::move(name), "/", "_"); }

// A journal library or name used as a folder or file name must stay a single
// name inside the output folder.
bool usable_as_file_name(const std::string& name) {
  // Rejects an empty name, "." and "..", either kind of slash, and an embedded NUL.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

// The header comments and the document; every name in the comments goes
// through the writer's comment escaping, so none can start a line of its own.
std::string file_content(const std::string& connection_name, const Schema& schema, const Json& document,
                         std::size_t active_count, const Json* disabled_document, std::size_t disabled_count) {
  // The timestamp is the local time at the moment the content is built.
  std::string out;
  out += "# Generated from DbMoto metadata XML\n";
  out += "# Conversion timestamp: " + local_time_text("%Y-%m-%d %H:%M:%S") + "\n";
  out += "# Source database connection: " + yaml_comment_text(connection_name) + "\n";
  // The database line appears only when the schema has a catalog name.
  if (schema.catalog_name) out += "# Source database: " + yaml_comment_text(*schema.catalog_name) + "\n";
  out += "# Schema: " + yaml_comment_text(schema.name) + "\n";
  out += fmt::format("# Tables converted: {}\n", active_count);
  if (disabled_count > 0) out += fmt::format("# Tables disabled (commented out): {}\n", disabled_count);
  out += "\n";
  out += comment_out_chain_ids(yaml_dump(document));
  if (disabled_document != nullptr) {
    out += "\n# THE FOLLOWING TABLES ARE DISABLED IN DBMOTO (ReplStatus=3)\n";
    out += "# They are included here for reference but commented out.\n";
    out += "#\n";
    // The disabled part has its chain ids commented out first and then every line commented, so
    // chain notes end up doubly commented.
    out += comment_out_lines(comment_out_chain_ids(yaml_dump(*disabled_document)));
  }
  return out;
}

// A file made before anything is written.
struct PlannedFile {
  // Counts toward tables_exported; checkpoint files carry 0.
  std::string path;
  std::string content;
  std::size_t active_tables = 0;
};

// Checkpoint files: one per journal library and journal, skipped with a
// warning when the names cannot be file names.
std::vector<PlannedFile> plan_checkpoints(const Metadata& m, const std::string& output_dir, ConversionStats& stats,
                                          PrintBatch& out) {
  std::vector<PlannedFile> files;
  for (const auto& [library, journals] : m.journal_checkpoints) {
    for (const auto& [journal, cp] : journals) {
      // The name test comes before the length test, so a name holding a path separator is reported
      // as unusable.
      if (!usable_as_file_name(library) || !usable_as_file_name(journal)) {
        out.line(fmt::format(
            "  Warning: Skipped checkpoint for journalLibrary '{}', journal '{}': not usable as a file name",
            library, journal));
        continue;
      }
      std::string file_name = journal + ".cp";
      // The folder name and the file name, ".cp" included, must each fit within the limit.
      if (std::max(library.size(), file_name.size()) > limits::kMaxFileNameBytes) {
        warn_skipped(stats, out,
                     fmt::format("checkpoint for journalLibrary '{}', journal '{}'", shown_name(library),
                                 shown_name(journal)),
                     fmt::format("its folder or file name would be longer than {} bytes", limits::kMaxFileNameBytes));
        continue;
      }
      Json record = Json::object();
      record["journalLibrary"] = cp.journal_library;
      record["journalName"] = cp.journal_name;
      record["receiverLibrary"] = cp.receiver_library;
      record["receiverName"] = cp.receiver_name;
      record["sequenceNumber"] = cp.sequence_number;
      record["timestamp"] = cp.timestamp;
      // Written to output_dir/library/journal.cp as the JSON text of the record.
      files.push_back({(fs::path(output_dir) / library / file_name).string(), to_json_text(record), 0});
    }
  }
  return files;
}

OrderedMap<Json> load_template_schemas(const std::string& template_file, PrintBatch& out) {
  struct stat st{};
  // An empty path, a missing file or anything other than a regular file silently gives no
  // templates.
  if (template_file.empty() || ::stat(template_file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  try {
    // A file that fails to load or parse only produces a warning and yields no templates.
    return template_schemas_of(yaml_load(read_file(template_file)));
  } catch (const std::exception& e) {
    out.line(fmt::format("Warning: Could not parse template file: {}", e.what()));
    return {};
  }
}

// A name of the entry, or one it goes to, that passes the name limit.
std::optional<std::string> overlong_entry_name(const Json& entry, const std::string& target_connection,
                                               const std::string& target_schema) {
  // Checks the table, schema and connection names first, then every column's name and sourceName,
  // then the keys, and returns the first failure found.
  if (auto why = overlong_name({{"target table name", entry["name"].get_ref<const std::string&>()},
                                {"target schema name", target_schema},
                                {"target connection name", target_connection}})) {
    return why;
  }
  for (const Json& column : entry["columns"]) {
    for (const char* key : {"name", "sourceName"}) {
      auto it = column.find(key);
      if (it == column.end()) continue;
      if (auto why = overlong_name({{"column name", it->get_ref<const std::string&>()}})) return why;
    }
  }
  for (const Json& key : entry["keys"]) {
    if (auto why = overlong_name({{"key name", key.get_ref<const std::string&>()}})) return why;
  }
  return std::nullopt;
}

// One export run: the files of each schema are planned into `files`.
class SchemaPlanner {
 public:
  // Templates and forced schemas are read once per run and shared by every schema planned.
  SchemaPlanner(const Metadata& m, const ExportSettings& settings, ConversionStats& stats, PrintBatch& out)
      : m_(m), settings_(settings), stats_(stats), out_(out), exporter_(m, out) {
    template_schemas_ = load_template_schemas(settings.template_file, out);
    forced_ = parse_forced_schemas(settings.forced_schemas);
    for (const auto& [source, target] : forced_) out.line(fmt::format("Manual override: {} -> {}", source, target));
  }

  // With any forced mapping set, every connection is exported, whether source or target.
  bool wants(const Connection& c) const { return c.is_source || settings_.include_targets || !forced_.empty(); }
  void plan(const Connection& connection, const Schema& schema, OrderedMap<PlannedFile>& files);

 private:
  OrderedMap<const Table*> tables_with_fields(const Connection& connection, const Schema& schema);
  OrderedMap<Bucket> fill_buckets(const Connection& connection, const Schema& schema,
                                  const OrderedMap<const Table*>& tables);
  std::string skipped_table(const Connection& c, const Schema& s, const std::string& table) const {
    return fmt::format("table {}.{}.{}", shown_name(c.name), shown_name(s.name), shown_name(table));
  }

  const Metadata& m_;
  const ExportSettings& settings_;
  ConversionStats& stats_;
  PrintBatch& out_;
  Exporter exporter_;
  OrderedMap<Json> template_schemas_;
  OrderedMap<std::string> forced_;
};

// The schema's tables that have fields, by name (a later table of the same
// name replaces an earlier one); tables with overlong names are skipped.
OrderedMap<const Table*> SchemaPlanner::tables_with_fields(const Connection& connection, const Schema& schema) {
  OrderedMap<const Table*> tables;
  for (const auto& [tid, unused] : schema.table_ids) {
    const Table* t = m_.tables.find(tid);
    if (t == nullptr || t->fields.empty()) continue;
    std::optional<std::string> why = overlong_name({{"table name", t->name}});
    // Stops at the first overlong column name, and the whole table is then skipped.
    for (std::size_t i = 0; !why && i < t->fields.size(); ++i) why = overlong_name({{"column name", t->fields[i].name}});
    if (why) {
      warn_skipped(stats_, out_, skipped_table(connection, schema, t->name), *why);
      continue;
    }
    tables.set(t->name, t);
  }
  return tables;
}

OrderedMap<Bucket> SchemaPlanner::fill_buckets(const Connection& connection, const Schema& schema,
                                               const OrderedMap<const Table*>& tables) {
  const Json* template_schema = find_matching_template_schema(schema.name, template_schemas_);
  const Json* template_target = member(template_schema, "target");
  const std::string* forced_target = forced_.find(schema.name);
  const std::string* mapped_target = m_.source_to_target_schemas.find(schema.name);

  OrderedMap<Bucket> buckets;
  // An entry with an overlong name is dropped before its bucket is looked up, so every bucket
  // holds at least one entry.
  auto add_entry = [&](const std::string& table_name, EntryResult result, bool disabled,
                       const std::string& target_connection, const std::string& target_schema) {
    if (auto why = overlong_entry_name(result.entry, target_connection, target_schema)) {
      warn_skipped(stats_, out_, skipped_table(connection, schema, table_name), *why);
      return;
    }
    // The key joins connection and schema with a newline, for example "default\nSALES".
    Bucket& b = buckets[target_connection + '\n' + target_schema];
    b.target_connection = target_connection;
    b.target_schema = target_schema;
    (disabled ? b.disabled : b.active).add(table_name, std::move(result.entry));
  };

  for (const auto& [table_name, table] : tables) {
    const auto& targets = exporter_.targets_of(table->id);
    std::vector<std::pair<std::string, std::string>> real;
    for (const auto& target : targets) {
      // Targets that are themselves tables of a source connection are dropped.
      if (!exporter_.is_known_source(target.first)) real.push_back(target);
    }
    if (real.empty()) {
      // With no real target, the first replication, if there is one, still supplies field
      // mappings, the filter and the disabled status.
      const Replication* replication = targets.empty() ? nullptr : m_.replications.find(targets.front().second);
      EntryResult result = exporter_.build_table_entry(*table, std::string(), replication);
      // Priority: the forced mapping, then the template's target, then the metadata's schema
      // mapping, then the source schema's own name.
      std::string target_schema = forced_target             ? *forced_target
                                  : truthy(template_target) ? scalar_text(*template_target)
                                  : mapped_target           ? *mapped_target
                                                            : schema.name;
      // Status "3" marks the replication as disabled.
      bool disabled = replication && replication->status == "3";
      add_entry(table_name, std::move(result), disabled, "default", target_schema);
      continue;
    }
    // One entry per real target, so targets of one table can land in different buckets and files.
    for (const auto& [target_table_id, replication_id] : real) {
      const Replication* replication = m_.replications.find(replication_id);
      EntryResult result = exporter_.build_table_entry(*table, target_table_id, replication);
      // A real target's own schema ranks below the template's target but above the metadata's
      // schema mapping.
      std::string target_schema = forced_target             ? *forced_target
                                  : truthy(template_target) ? scalar_text(*template_target)
                                  : result.target_schema    ? *result.target_schema
                                  : mapped_target           ? *mapped_target
                                                            : schema.name;
      std::string target_connection = result.target_connection.value_or("default");
      bool disabled = replication && replication->status == "3";
      add_entry(table_name, std::move(result), disabled, target_connection, target_schema);
    }
  }
  return buckets;
}

// The file name of a bucket: several targets are told apart by what differs.
std::string bucket_file_name(const Connection& connection, const Schema& schema, const OrderedMap<Bucket>& buckets,
                             const Bucket& b) {
  std::string file_name;
  if (buckets.size() > 1) {
    bool connections_differ = true;
    bool schemas_differ = true;
    std::unordered_set<std::string> seen_connections;
    std::unordered_set<std::string> seen_schemas;
    for (const auto& [key, other] : buckets) {
      // insert runs before && for every bucket, so a flag stays true only if every value is new.
      // Buckets (c1, S) and (c2, S) make the connections differ, giving names ending __c1 and
      // __c2.
      connections_differ = seen_connections.insert(other.target_connection).second && connections_differ;
      schemas_differ = seen_schemas.insert(other.target_schema).second && schemas_differ;
    }
    if (connections_differ) {
      file_name = fmt::format("{}__{}__{}.yaml", connection.name, schema.name, b.target_connection);
    } else if (schemas_differ) {
      file_name = fmt::format("{}__{}__{}.yaml", connection.name, schema.name, b.target_schema);
    } else {
      // Bucket keys are distinct connection and schema pairs, so naming both keeps the file names
      // distinct.
      file_name = fmt::format("{}__{}__{}__{}.yaml", connection.name, schema.name, b.target_connection,
                              b.target_schema);
    }
  } else if (schema.catalog_name) {
    // A single bucket of a catalog schema is named after the catalog and the target schema, or the
    // target connection if there is no schema; a target named "default" falls back to the plain
    // name.
    std::string target_db = !b.target_schema.empty() ? b.target_schema : b.target_connection;
    if (!target_db.empty() && target_db != "default") {
      file_name = fmt::format("{}_{}.yaml", *schema.catalog_name, target_db);
    } else {
      file_name = fmt::format("{}__{}.yaml", connection.name, schema.name);
    }
  } else {
    file_name = fmt::format("{}__{}.yaml", connection.name, schema.name);
  }
  return safe_file_name(file_name);
}

void SchemaPlanner::plan(const Connection& connection, const Schema& schema, OrderedMap<PlannedFile>& files) {
  if (auto why = overlong_name({{"schema name", schema.name}, {"database name", schema.catalog_name.value_or("")}})) {
    warn_skipped(stats_, out_, fmt::format("schema {}.{}", shown_name(connection.name), shown_name(schema.name)),
                 *why);
    return;
  }
  OrderedMap<const Table*> tables = tables_with_fields(connection, schema);
  if (tables.empty()) {
    out_.line(fmt::format("Skipped: {}.{} (no tables with fields)", connection.name, schema.name));
    return;
  }
  const Json* template_schema = find_matching_template_schema(schema.name, template_schemas_);
  OrderedMap<Bucket> buckets = fill_buckets(connection, schema, tables);
  for (auto& [key, b] : buckets) {
    std::string file_name = bucket_file_name(connection, schema, buckets, b);
    // Measured after "/" is replaced; only this bucket's file is skipped, and the schema's other
    // files still go ahead.
    if (file_name.size() > limits::kMaxFileNameBytes) {
      warn_skipped(stats_, out_, "file " + shown_name(file_name),
                   fmt::format("its name is {} bytes long, more than {}", file_name.size(),
                               limits::kMaxFileNameBytes));
      continue;
    }
    Json section = Json::object();
    section["target"] = b.target_schema;
    const std::size_t active_count = b.active.size();
    const std::size_t disabled_count = b.disabled.size();
    section["tables"] = b.active.take_section();
    // customProperties and schedules are copied from the matching template only when they count as
    // given.
    if (const Json* props = member(template_schema, "customProperties"); truthy(props)) {
      section["customProperties"] = *props;
    }
    if (const Json* schedules = member(template_schema, "schedules"); truthy(schedules)) {
      section["schedules"] = *schedules;
    }
    Json document = Json::object();
    // The document's single top-level key is the source schema's name.
    document[schema.name] = std::move(section);

    Json disabled_document;
    if (disabled_count > 0) {
      Json disabled_section = Json::object();
      disabled_section["tables"] = b.disabled.take_section();
      disabled_document = Json::object();
      disabled_document[schema.name] = std::move(disabled_section);
    }
    std::string content = file_content(connection.name, schema, document, active_count,
                                       disabled_count == 0 ? nullptr : &disabled_document, disabled_count);
    // Keyed by file name, so a later bucket or schema producing the same name replaces the file
    // planned earlier.
    files.set(file_name, {(fs::path(settings_.output_dir) / file_name).string(), std::move(content), active_count});
    out_.line(fmt::format("Exported: {} ({} tables active, {} tables disabled)", file_name, active_count,
                          disabled_count));
  }
}

}  // namespace

// The setting " A:B, C : D,bad" gives A to B and C to D, and "bad" is skipped. Only the first
// colon splits, so "x:y:z" maps x to "y:z"; a repeated source takes the later target.
OrderedMap<std::string> parse_forced_schemas(std::string_view setting) {
  OrderedMap<std::string> forced;
  if (trim(setting).empty()) return forced;
  for (const std::string& item : split(setting, ',')) {
    std::size_t colon = item.find(':');
    if (colon == std::string::npos) continue;
    forced.set(trim(std::string_view(item).substr(0, colon)), trim(std::string_view(item).substr(colon + 1)));
  }
  return forced;
}

OrderedMap<Json> template_schemas_of(const Json& template_document) {
  OrderedMap<Json> schemas;
  const Json* section = member(&template_document, "schemas");
  if (section == nullptr || !section->is_object()) return schemas;
  for (const auto& [name, value] : section->items()) {
    // Keys are lower-cased, and a value that is not an object becomes an empty object.
    schemas.set(to_lower(name), value.is_object() ? value : Json::object());
  }
  return schemas;
}

// An exact lower-cased match wins; otherwise the first template name that contains the schema
// name, or is contained in it, is used. Schema "Sales" thus matches a template "sales_eu".
const Json* find_matching_template_schema(std::string_view schema_name, const OrderedMap<Json>& template_schemas) {
  std::string wanted = to_lower(schema_name);
  if (const Json* exact = template_schemas.find(wanted)) return exact;
  for (const auto& [name, section] : template_schemas) {
    if (name.find(wanted) != std::string::npos || wanted.find(name) != std::string::npos) return &section;
  }
  return nullptr;
}

std::size_t export_as_yaml(const Metadata& m, const ExportSettings& settings, ConversionStats& stats) {
  PrintBatch out;
  // The output folder is created before planning, even if nothing ends up written.
  fs::create_directories(settings.output_dir);
  SchemaPlanner planner(m, settings, stats, out);

  // Every file is made, and every name checked, before the first is written:
  // a name the output cannot hold skips what holds it instead of stopping
  // the export half-way. A file made again replaces the earlier one.
  OrderedMap<PlannedFile> files;
  for (const auto& [cid, connection] : m.connections) {
    if (!planner.wants(connection)) continue;
    if (auto why = overlong_name({{"connection name", connection.name}})) {
      // An overlong connection name skips all of that connection's schemas.
      warn_skipped(stats, out, "connection " + shown_name(connection.name) + " with its schemas", *why);
      continue;
    }
    for (const std::string& sid : connection.schema_ids) {
      if (const Schema* schema = m.schemas.find(sid)) planner.plan(connection, *schema, files);
    }
  }
  std::vector<PlannedFile> checkpoints = plan_checkpoints(m, settings.output_dir, stats, out);

  std::size_t tables_exported = 0;
  for (const auto& [name, file] : files) {
    write_file(file.path, file.content);
    tables_exported += file.active_tables;
  }
  for (const PlannedFile& cp : checkpoints) {
    // Each checkpoint's library folder is created just before its file is written.
    fs::create_directories(fs::path(cp.path).parent_path());
    write_file(cp.path, cp.content);
    out.line("  Written checkpoint file: " + cp.path);
  }
  // Counts the files left after replacement by name, which is also the value returned.
  stats.yaml_files_exported = files.size();
  stats.tables_exported = tables_exported;
  return files.size();
}

}  // namespace qv::dbmoto
