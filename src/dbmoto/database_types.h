// Rules about DBMoto connections and values: which database a connection
// type names, how field types are carried over to a target, and how the
// "key=value;..." texts of connections and replication statuses are read.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dbmoto/metadata_model.h"

namespace qv::dbmoto {

bool is_mssql_database(std::string_view database_type);
bool is_ibmi_database(std::string_view database_type);

// The field type to write for a target: timestamps of an IBM i source become
// "datetime2" on a SQL Server target; everything else is kept.
std::string map_type_for_target(std::string_view field_type, std::string_view source_database_type,
                                std::string_view target_database_type);

// "TIMESTMP" (any case) is DBMoto's spelling of "TIMESTAMP".
std::string normalise_field_type(std::string_view type);

// Connect parameters: items split at ";", each "key=value" (key trimmed and
// in lower case, value trimmed) or a bare key with an empty value.
ConnectParams parse_connect_params(std::string_view text);
// The value of a parameter, or empty text.
std::string connect_param(const ConnectParams& params, std::string_view key);

// The items of a replication status's properties: split at each ";" not
// preceded by a backslash, each item at its first "=" (items without "=" are
// left out). Keys and values as written.
std::vector<std::pair<std::string, std::string>> split_properties(std::string_view text);

// The refresh filter held in a replication status's properties, unescaped,
// or nullopt when there is none.
std::optional<std::string> refresh_filter_from_properties(std::string_view text);

// Parses an integer the way the export's numbers are written: blanks around
// it, an optional sign, digits (single "_" between digits allowed). nullopt
// for anything else.
std::optional<std::int64_t> parse_integer(std::string_view text);

}  // namespace qv::dbmoto
