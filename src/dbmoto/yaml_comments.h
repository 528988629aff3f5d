// Turning lines of the converter's YAML text into comments: the chain ids it
// leaves for the operator to enable, and whole documents of disabled tables.
// Lines are told apart by every line break a YAML reader knows (line feed,
// carriage return, U+0085, U+2028, U+2029), so that no break inside a value
// can end a comment early and turn the rest of its line into content.
// Pure functions; thread-safe.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace qv::dbmoto {

// One line of a text: its content and the break that ends it (empty for a
// last line without one).
struct TextLine {
  std::string_view body;
  std::string_view end;
};

// The lines of a text; a text ending in a break has no empty last line.
std::vector<TextLine> yaml_text_lines(std::string_view text);

// The YAML text with each `chainId` key turned into a comment, together with
// the lines of its value, and preceded by a comment line explaining how to
// enable chains. Only real keys count: text inside a value that happens to
// read "chainId:" at the start of a folded line stays as it is. Text that is
// not YAML is returned unchanged.
std::string comment_out_chain_ids(std::string_view yaml_text);

// Every line of the text prefixed with "# ", each ending in a break.
std::string comment_out_lines(std::string_view text);

}  // namespace qv::dbmoto
