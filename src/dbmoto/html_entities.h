// Decoding of HTML character references the way a browser reads them: every
// named reference of HTML (with the legacy names that need no ";"), decimal
// and hexadecimal references, and the browser's replacements for references
// to invalid or control code points.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace qv::dbmoto {

struct NamedReference {
  const char* name;   // without "&", with the ";" when the name needs it
  const char* value;  // UTF-8
};

// The table of named references, sorted by name (generated data).
extern const NamedReference kNamedReferences[];
extern const std::size_t kNamedReferenceCount;

// The characters of a named reference ("amp;", "copy", "NotEqualTilde;"), or
// nullptr when there is no such name.
const char* find_named_reference(std::string_view name);

// Replaces every character reference in UTF-8 text.
std::string decode_html_entities(std::string_view text);

}  // namespace qv::dbmoto
