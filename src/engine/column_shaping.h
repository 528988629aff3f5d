// Column shaping for one table of an entity: which source columns the entity
// reads and under which target names, the key columns, data types and
// character sets, the column mapping matrix, target-only columns and the
// field functions of the target entityType. The rules read a table entry of a
// tables-list document and the hub's column discovery answers.
#pragma once
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json.h"

namespace qv {

// --- Small rules on a table entry, shared with other entity builders. ---

// Text of a scalar (strings as written, numbers in decimal, booleans as
// "True"/"False", null as "").
std::string scalar_text(const Json& value);
// Type details of a discovered column, copied as they are into column records.
inline constexpr std::array<const char*, 10> kDetailMembers = {
    "charMaxLength", "charOctetLength", "charSet",     "collation",   "numPrec",
    "numPrecRadix",  "numScale",        "datetimePrec", "udtCategory", "udtName"};
// Shape of a `columns` list, decided by its first element.
bool is_mapping_list(const Json& columns);
bool is_column_whitelist(const Json& columns);
// (source name, target name) pairs of one element of a mapping list.
std::vector<std::pair<std::string, std::string>> mapping_pairs(const Json& element);
// isPK as a boolean ("Y", "yes", 1, true, ...).
bool coerce_is_pk(const Json& value);
// True when the entry's `keys` names the column (any case).
bool keys_listed(const Json& entry, const std::string& column_name);
// The names of the entry's `keys` elements in order (texts, or maps named by
// `name` or by their first member's key).
std::vector<std::string> key_names(const Json& entry);
// The discovered column with this name (any case), or nullptr.
const Json* find_column_ci(const Json& columns, const std::string& name);
// Copies the non-null detail members (charMaxLength ... udtName) of `from`.
void enrich_column(Json& column, const Json& from);
// Lower-cased source column name -> targetDataType of the entry's `columns`.
std::map<std::string, std::string> target_type_overrides(const Json& entry);
// Lower-cased source column name -> charSet text, or nullopt for "clear".
std::map<std::string, std::optional<std::string>> charset_overrides(const Json& entry);
// Applies the entry's charSet overrides to `columns` (logged per column).
void apply_charset_overrides(Json& columns, const Json& entry, const std::string& table_name);
// The target matrix's own spelling of a type, or nullopt.
std::optional<std::string> canonicalize_target_type(const std::optional<std::string>& type,
                                                    const Json& target_node_info);
// The column's `id`, or throws the CRITICAL ERROR naming column and table.
const Json& require_column_id(const Json& column, const std::string& table_name,
                              bool full_message = true);

// --- The shaping of one table served by the first pass. ---

struct ColumnShapingInputs {
  // The table entry (an empty map when none), the discovered source columns
  // in discovery order and both node informations; owned by the caller.
  const Json* entry = nullptr;
  const Json* discovered = nullptr;
  const Json* source_node_info = nullptr;
  const Json* target_node_info = nullptr;
  std::string table_name;               // source table name (messages)
  std::string source_schema;
  std::string target_schema;
  std::string target_table_name;
  Json source_table_id;
  Json target_table_id;
  bool skip_errors = true;
};

struct SourceShape {
  Json source_columns = Json::array();
  Json key_columns = Json::array();
  // Discovered name -> data type, when every mapping element came without a
  // type (documents from entity stores that kept no types).
  std::optional<std::map<std::string, std::string>> legacy_types;
};

// Source columns, key columns, key painting and character set overrides.
SourceShape shape_source_columns(const ColumnShapingInputs& in);

struct TargetShape {
  Json mapping_matrix = Json::array();
  Json tables_with_unlocked_schema = Json::array();
  Json target_columns = Json::array();
  Json field_functions = Json::array();
};

// The existing target table's columns (the discovery answer, null when
// unknown), and a way to discover them once more for target-only columns.
struct ExistingTarget {
  Json answer;
  std::function<Json()> rediscover;
};

// Mapping matrix, target columns, target-only columns, target keys and field
// functions.
TargetShape shape_target_columns(const ColumnShapingInputs& in, const SourceShape& source,
                                 const ExistingTarget& existing);

}  // namespace qv
