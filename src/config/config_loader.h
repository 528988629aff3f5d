// Reading a tables-list file: the parsed document, its schema pairs (source
// schema -> target schema) and the source/target kind hints. The file-level
// operations never throw: a failure becomes an empty result and a message.
#pragma once
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json.h"

namespace qv {

// One source schema of a document and the target schema it feeds.
struct SchemaPair {
  std::string source;
  std::string target;
  bool operator==(const SchemaPair&) const = default;
};

// Kind hints of a document: "SQL", "NoSQL", another trimmed text, or absent.
struct SchemaTypeHints {
  std::optional<std::string> source_type;
  std::optional<std::string> target_type;
};

// Parses the file as UTF-8 YAML and prints "Loaded YAML config: " with the
// document as indented JSON. Missing file, bad UTF-8 or a syntax error print
// one line and give an empty map; an empty file gives null.
Json load_yaml_config(const std::string& file_path);

// The reading behind load_yaml_config, without its output: the document, or
// the reason it could not be read ("YAML file not found at ...", "Error
// parsing YAML file: ... (line L, column C)", ...) and an empty map.
struct YamlFileRead {
  Json document;
  std::optional<std::string> problem;
};
YamlFileRead read_yaml_file(const std::string& file_path);
// Prints "Loaded YAML config: " with the document as indented JSON.
void print_loaded_config(const Json& document);

// The first schema pair of the file, or nullopt (logged) when there is none.
std::optional<SchemaPair> extract_schemas_from_yaml(const std::string& yaml_file_path);
// Every schema pair of the file in document order, possibly empty.
std::vector<SchemaPair> extract_all_schemas_from_yaml(const std::string& yaml_file_path);
// The sourceType/targetType hints of the file; a side whose sections disagree
// is absent (with a warning).
SchemaTypeHints extract_schema_types_from_yaml(const std::string& yaml_file_path);

// --- The same rules on a document already in memory (no loading, no log
// lines). These throw qv::Error when the document has an impossible shape,
// e.g. a root that is not a map.

// The first pair by the rules of extract_schemas_from_yaml.
std::optional<SchemaPair> first_schema_pair(const Json& document);
// All pairs by the rules of extract_all_schemas_from_yaml.
std::vector<SchemaPair> all_schema_pairs(const Json& document);
// True when `section` is a map holding "target" or "tables".
bool is_schema_section(const Json& section);

// Normalised kind: nullopt for absent/empty; "SQL" for sql/rdbms in any case,
// "NoSQL" for nosql in any case; any other text trimmed.
std::optional<std::string> normalize_schema_type(const Json& value);
// Every distinct normalised sourceType and targetType over the schema sections.
struct SchemaTypeValues {
  std::set<std::string> source_types;
  std::set<std::string> target_types;
};
SchemaTypeValues collect_schema_types(const Json& document);
// The hints from the collected values: a side with exactly one value has it.
SchemaTypeHints schema_type_hints(const SchemaTypeValues& values);

}  // namespace qv
