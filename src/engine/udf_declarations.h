// The onChange declarations of a function source and the rules about the
// word isSnapshot around them, read from the blanked copy of the source
// (udf_source_scan.h). Used by the signature adaptation only. Pure
// functions; thread-safe.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/udf_source_scan.h"

namespace qv::udf {

struct Parameter {
  std::size_t start = 0;  // first non-blank byte
  std::size_t end = 0;    // one past the last non-blank byte
  std::optional<std::string> type;
};

struct Declaration {
  std::size_t open = 0;   // its "("
  std::size_t close = 0;  // the matching ")"
  std::vector<Parameter> parameters;
};

// A half-open range of the source.
struct Range {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool contains(std::size_t pos) const { return pos >= begin && pos < end; }
};

// Every "onChange(...)" whose parameters all have a type (calls have none).
std::vector<Declaration> find_declarations(std::string_view blanked, UdfLanguage language);
// (map, map, operation, logger) and (map, map, operation, boolean, logger).
bool is_previous(const Declaration& d);
bool is_current(const Declaration& d, UdfLanguage language);

// The method body after the declaration's ")", when it has one: a block, or
// in Kotlin an expression body after "=".
std::optional<Range> declaration_body(std::string_view blanked, const Declaration& d, UdfLanguage language);

// Offsets of every whole word "isSnapshot".
std::vector<std::size_t> is_snapshot_occurrences(std::string_view blanked);
// A read or write of a variable of that name (not a call, not a member
// access, not a Kotlin named argument).
bool is_bare_use(std::string_view blanked, std::size_t pos, UdfLanguage language);
// A field or property of the class that declares `d` (or, in Kotlin, of its
// companion object, its primary constructor or the file's top level).
bool is_class_member(std::string_view blanked, std::size_t pos, const Declaration& d, UdfLanguage language);

}  // namespace qv::udf
