// Tables-list YAML reading and writing. Reading resolves plain scalars by the
// YAML 1.1 rules of common plain-data readers; writing produces block style,
// keys in insertion order, non-ASCII unescaped, two-space indentation with
// list items at their key's indentation, lines folded at 80.
#pragma once
#include <cstdio>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/json.h"
#include "yaml/yaml_document.h"

namespace qv {

// Parses the first document of the text (an empty text gives null).
// Throws ParseError with line and column on a syntax error.
// Mapping keys are member names as written ("1", "true" stay text);
// integers beyond 64 bits stay text; dates stay text.
Json yaml_load(std::string_view text);
// The same reading, kept as a compact document with the position of every
// node and the keys that are repeated (yaml_document.h).
YamlDocument yaml_read_document(std::string_view text);
// Reads a file; ParseError messages then start with nothing extra, the caller
// adds the file name.
Json yaml_load_file(const std::string& path);

// Writes a value as a YAML document (ends with a line break).
std::string yaml_dump(const Json& value);
// Writes a read document: the same text as yaml_dump(document.to_json()),
// without building the JSON values.
std::string yaml_dump(const YamlDocument& document);
// The same text written to a file as it is made, in pieces of about a
// megabyte; false when the file reports a write error.
bool yaml_write(const YamlDocument& document, std::FILE* file);

// Text to place after "# " on a comment line: the text itself when every
// character of it can stand in a comment, else its double-quoted form with
// the escapes of the writer, so that no character of it (a line break, a
// control character) ends the comment or makes a reader refuse the file.
std::string yaml_comment_text(std::string_view text);

}  // namespace qv
