// Names the converter would write that a reader of its output refuses, or
// that no file system takes in a file name: names of connections, catalogs,
// schemas, tables and columns longer than limits::kMaxNameBytes, and file
// names longer than limits::kMaxFileNameBytes. What holds such a name is
// skipped with a warning that is printed and kept for the conversion report.
// Not thread-safe (one per export run).
#pragma once
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "dbmoto/metadata_model.h"

namespace qv::dbmoto {

class PrintBatch;

// A name and what it names ("schema name", "column name"...).
struct LabelledName {
  const char* label;
  std::string_view name;
};

// The reason for refusing the first name that passes kMaxNameBytes, e.g.
// "its table name is 300 bytes long, more than 255", or nullopt.
std::optional<std::string> overlong_name(std::initializer_list<LabelledName> names);

// A name shortened for a message and kept on one line: at most 60 bytes (cut
// at a character boundary, "..." added), line breaks and control characters
// escaped.
std::string shown_name(std::string_view name);

// Prints "Warning: Skipped {what}: {reason}" and records "Skipped {what}:
// {reason}" in the statistics' warnings.
void warn_skipped(ConversionStats& stats, PrintBatch& out, const std::string& what, const std::string& reason);

}  // namespace qv::dbmoto
