// Tables-list YAML reading and writing. Reading resolves plain scalars by the
// YAML 1.1 rules of common plain-data readers; writing produces block style,
// keys in insertion order, non-ASCII unescaped, two-space indentation with
// list items at their key's indentation, lines folded at 80.
#pragma once
#include <map>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/json.h"

namespace qv {

// Position of a node in the source text, 1-based.
struct YamlMark {
  int line = 0;
  int column = 0;
};

// A document with the position of each node, keyed by JSON pointer
// ("" for the root, "/schemas/0/tables"). For a mapping entry the pointer
// names the value; key positions are under the same pointer in key_marks.
// A node copied through an alias has the alias's position (its inner nodes
// have none); members brought in by a merge key ("<<") have the position of
// that key.
struct YamlDocument {
  Json data;
  std::map<std::string, YamlMark> marks;
  std::map<std::string, YamlMark> key_marks;
};

// Parses the first document of the text (an empty text gives null).
// Throws ParseError with line and column on a syntax error.
// Mapping keys are member names as written ("1", "true" stay text);
// integers beyond 64 bits stay text; dates stay text.
Json yaml_load(std::string_view text);
YamlDocument yaml_load_with_marks(std::string_view text);
// Reads a file; ParseError messages then start with nothing extra, the caller
// adds the file name.
Json yaml_load_file(const std::string& path);

// Writes a value as a YAML document (ends with a line break).
std::string yaml_dump(const Json& value);

}  // namespace qv
