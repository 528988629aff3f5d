// Writing the converter's output: one tables-list YAML file per source schema
// and target (connection, schema), with the tables of each replication as
// table entries, disabled replications in a commented block, and one
// checkpoint file per IBM i journal.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "dbmoto/metadata_model.h"

namespace qv::dbmoto {

class PrintBatch;

struct ExportSettings {
  std::string output_dir = "schemas_yaml";
  std::string template_file;  // read when the file exists
  bool include_targets = true;
  std::string forced_schemas;  // "SOURCE:TARGET,SOURCE2:TARGET2", empty for none
};

// Writes the YAML and checkpoint files; returns the number of YAML files and
// records it, with the number of tables exported, in `stats`. Every file is
// made before the first is written; a connection, schema or table whose name
// passes limits::kMaxNameBytes (or a file whose name would pass
// limits::kMaxFileNameBytes) is skipped with a warning kept in `stats`.
std::size_t export_as_yaml(const Metadata& metadata, const ExportSettings& settings, ConversionStats& stats);

// Forced schema mappings: items split at ",", each at its first ":", both
// sides trimmed; items without ":" are left out.
OrderedMap<std::string> parse_forced_schemas(std::string_view setting);

// Template schemas by lower-case name: the `schemas` map of a template
// document (empty when there is none).
OrderedMap<Json> template_schemas_of(const Json& template_document);

// The template schema for a schema: the one of the same name (any case),
// else the first whose name contains the schema's name or is contained in
// it; nullptr when none matches.
const Json* find_matching_template_schema(std::string_view schema_name, const OrderedMap<Json>& template_schemas);

}  // namespace qv::dbmoto
