/*
 * Finds the onChange declarations in the blanked source, sorts them by parameter types into the
 * four-parameter previous form and the five-parameter current form, finds the method body, and
 * judges each whole-word isSnapshot either as a bare use inside that body or as a member of the
 * declaring class. Parameter types come from java_type or kotlin_type after the list is split at
 * top-level commas, and type tests compare blank-free raw types. Class membership walks braces
 * outward from the declaration's "(" through the scan helpers, so every position is an offset into
 * the same blanked text.
 */
#include "engine/udf_declarations.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/text.h"

namespace qv::udf {
namespace {

using scan::npos;

constexpr std::string_view kMethod = "onChange";
constexpr std::string_view kFlag = "isSnapshot";

bool blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Lets "Map <String, Object>" compare the same as "Map<String,Object>".
std::string without_blanks(std::string_view s) {
  std::string out;
  for (char c : s)
    if (!blank(c)) out += c;
  return out;
}

// Removes "@Name.Parts(args)" annotations and the word "final".
std::string strip_java_modifiers(std::string_view p) {
  std::string out;
  std::size_t i = 0;
  while (i < p.size()) {
    if (p[i] == '@') {
      std::size_t j = i + 1;
      while (j < p.size() && (scan::is_identifier_char(p[j]) || p[j] == '.')) ++j;
      const std::size_t k = scan::next_non_blank(p, j);
      if (k != npos && p[k] == '(') {
        const std::size_t close = scan::matching_close(p, k);
        j = close == npos ? p.size() : close + 1;
      }
      out += ' ';
      i = j;
    } else if (scan::word_at(p, i, "final")) {
      out += ' ';
      i += 5;
    } else {
      out += p[i++];
    }
  }
  return out;
}

// Takes the trailing identifier as the parameter name and the rest as the type. For example "final
// Map<String, Object> newValues" gives "Map<String, Object>". A single-word call argument such as
// "x" leaves an empty type and yields nullopt.
std::optional<std::string> java_type(std::string_view text) {
  const std::string p = trim(strip_java_modifiers(text));
  std::size_t start = p.size();
  while (start > 0 && scan::is_identifier_char(p[start - 1])) --start;
  while (start < p.size() && std::isdigit(static_cast<unsigned char>(p[start]))) ++start;
  if (start == p.size()) return std::nullopt;
  std::string type = trim(p.substr(0, start));
  if (type.empty()) return std::nullopt;
  return type;
}

// The type is everything after the first colon; "logger: Logger" gives "Logger". A call argument
// has no colon and yields nullopt.
std::optional<std::string> kotlin_type(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == npos) return std::nullopt;
  std::string type = trim(text.substr(colon + 1));
  if (type.empty()) return std::nullopt;
  return type;
}

// "Name" with any dotted qualifier ("a.b.Name").
bool qualified(std::string_view raw, std::string_view name) {
  if (raw == name) return true;
  return raw.size() > name.size() + 1 && raw.substr(raw.size() - name.size()) == name &&
         raw[raw.size() - name.size() - 1] == '.';
}

// Removes blanks, then a trailing Kotlin '?', then the generic arguments: "Map<String, Any?>?"
// becomes "Map<String,Any?>" and then "Map".
std::string raw_type(const std::string& type) {
  std::string r = without_blanks(type);
  if (!r.empty() && r.back() == '?') r.pop_back();
  return r.substr(0, r.find('<'));
}

// Accepts only the six names Map or MutableMap, bare or prefixed with java.util. or
// kotlin.collections.
bool is_map_type(const std::optional<std::string>& t) {
  if (!t) return false;
  const std::string r = raw_type(*t);
  for (std::string_view prefix : {"", "java.util.", "kotlin.collections."})
    for (std::string_view name : {"Map", "MutableMap"})
      if (r == std::string(prefix) + std::string(name)) return true;
  return false;
}

bool is_operation_type(const std::optional<std::string>& t) {
  return t && qualified(raw_type(*t), "MappingFunctionOperation");
}

// Unlike raw_type, this keeps any generic part, but it accepts any dotted qualifier.
bool is_logger_type(const std::optional<std::string>& t) {
  if (!t) return false;
  std::string r = without_blanks(*t);
  if (!r.empty() && r.back() == '?') r.pop_back();
  return qualified(r, "Logger");
}

// Compares the text as written: Java accepts only the primitive "boolean", and Kotlin accepts
// "Boolean" or "kotlin.Boolean" (so "Boolean?" is not accepted).
bool is_boolean_type(const std::optional<std::string>& t, UdfLanguage language) {
  if (!t) return false;
  if (language == UdfLanguage::Java) return *t == "boolean";
  return *t == "Boolean" || *t == "kotlin.Boolean";
}

// Parameters of the list between `open` and `close`, split at top-level commas.
std::vector<Parameter> split_parameters(std::string_view b, std::size_t open, std::size_t close,
                                        UdfLanguage language) {
  std::vector<Parameter> out;
  auto push = [&](std::size_t from, std::size_t to) {
    while (from < to && blank(b[from])) ++from;
    while (to > from && blank(b[to - 1])) --to;
    if (from == to) return;
    const std::string_view text = b.substr(from, to - from);
    out.push_back({from, to, language == UdfLanguage::Java ? java_type(text) : kotlin_type(text)});
  };
  int depth = 0;
  std::size_t segment = open + 1;
  for (std::size_t j = open + 1; j < close; ++j) {
    const char c = b[j];
    if (c == '<' || c == '(' || c == '[') {
      ++depth;
    } else if (c == ')' || c == ']' || (c == '>' && !(j > 0 && b[j - 1] == '-'))) {
      --depth;
    } else if (c == ',' && depth == 0) {
      push(segment, j);
      segment = j + 1;
    }
  }
  push(segment, close);
  return out;
}

// The identifier that ends at `last` (inclusive).
std::string_view word_ending_at(std::string_view b, std::size_t last) {
  std::size_t start = last + 1;
  while (start > 0 && scan::is_identifier_char(b[start - 1])) --start;
  return b.substr(start, last + 1 - start);
}

// Skips an annotation at `i` ("@Name(args)"); returns the offset after it.
std::size_t skip_annotation(std::string_view b, std::size_t i) {
  std::size_t j = i + 1;
  while (j < b.size() && (scan::is_identifier_char(b[j]) || b[j] == '.' || b[j] == ':')) ++j;
  if (j < b.size() && b[j] == '(') {
    const std::size_t close = scan::matching_close(b, j);
    j = close == npos ? b.size() : close + 1;
  }
  return j;
}

// A new Kotlin member begins at `pos` (after optional modifiers).
bool begins_member(std::string_view b, std::size_t pos) {
  static constexpr std::array<std::string_view, 10> modifiers = {
      "private", "public", "internal", "protected", "override", "open", "final", "inline", "suspend", "abstract"};
  static constexpr std::array<std::string_view, 8> keywords = {
      "fun", "val", "var", "class", "object", "init", "companion", "constructor"};
  std::size_t i = scan::next_non_blank(b, pos);
  while (i != npos) {
    if (b[i] == '@') {
      i = scan::next_non_blank(b, skip_annotation(b, i));
      continue;
    }
    const auto modifier = std::find_if(modifiers.begin(), modifiers.end(),
                                       [&](std::string_view m) { return scan::word_at(b, i, m); });
    if (modifier == modifiers.end()) break;
    i = scan::next_non_blank(b, i + modifier->size());
  }
  if (i == npos) return false;
  return std::any_of(keywords.begin(), keywords.end(), [&](std::string_view k) { return scan::word_at(b, i, k); });
}

// End of a Kotlin expression body that starts at `from`.
std::size_t expression_end(std::string_view b, std::size_t from) {
  int depth = 0;
  for (std::size_t j = from; j < b.size(); ++j) {
    const char c = b[j];
    if (c == '(' || c == '{' || c == '[') {
      ++depth;
    } else if (c == ')' || c == '}' || c == ']') {
      if (depth == 0 && c != ']') return j;
      --depth;
    } else if (c == '\n' && depth == 0 && begins_member(b, j + 1)) {
      return j;
    }
  }
  return b.size();
}

// Decides whether the isSnapshot at `pos` is being declared. If it is followed by '(', it is a
// method, not a field. Kotlin needs val or var right before it. In Java the preceding identifier
// counts as a type unless it is a listed keyword, as in "return isSnapshot".
bool declares_member(std::string_view b, std::size_t pos, UdfLanguage language) {
  static constexpr std::array<std::string_view, 19> not_types = {
      "do",      "new",   "case",     "else",    "this",       "break",     "super",
      "throw",   "yield", "assert",   "import",  "return",     "throws",    "default",
      "extends", "package", "continue", "implements", "instanceof"};
  const std::size_t after = scan::next_non_blank(b, pos + kFlag.size());
  if (after != npos && b[after] == '(') return false;
  const std::size_t before = scan::prev_non_blank(b, pos);
  if (before == npos) return false;
  const char c = b[before];
  if (scan::is_identifier_char(c)) {
    const std::string_view word = word_ending_at(b, before);
    if (language == UdfLanguage::Kotlin) return word == "val" || word == "var";
    return std::find(not_types.begin(), not_types.end(), word) == not_types.end();
  }
  if (language == UdfLanguage::Kotlin) return false;
  // In Java, ']' ends an array type and '>' ends a generic type unless it belongs to "->". After
  // ',' it counts only as a further declarator ("boolean a, isSnapshot;" or "= x"), and "==" does
  // not count.
  if (c == ']') return true;
  if (c == '>') return !(before > 0 && b[before - 1] == '-');
  if (c == ',')
    return after != npos && (b[after] == ';' || (b[after] == '=' && !(after + 1 < b.size() && b[after + 1] == '=')));
  return false;
}

// The text before the block at `open` ends with "companion object" and an
// optional name.
bool opens_companion_object(std::string_view b, std::size_t open) {
  std::vector<std::string_view> words;
  std::size_t at = open;
  while (words.size() < 3) {
    const std::size_t last = scan::prev_non_blank(b, at);
    if (last == npos || !scan::is_identifier_char(b[last])) break;
    const std::string_view w = word_ending_at(b, last);
    words.push_back(w);
    at = last + 1 - w.size();
  }
  if (words.size() >= 2 && words[0] == "object" && words[1] == "companion") return true;
  return words.size() >= 3 && words[1] == "object" && words[2] == "companion";
}

// A position before the class's '{' but after its nearest whole-word "class" lies in the class
// header, so "class A(val isSnapshot: Boolean)" counts through val/var. Otherwise the position
// must be a top-level property: outside every brace and every open parenthesis.
bool kotlin_outside_member(std::string_view b, std::size_t pos, std::size_t class_open) {
  if (class_open != npos && pos < class_open) {
    std::size_t class_word = npos;
    // The k == 0 test stops the backward search before k - 1 would wrap around.
    for (std::size_t k = b.rfind("class", class_open); k != npos; k = k == 0 ? npos : b.rfind("class", k - 1))
      if (scan::word_at(b, k, "class")) {
        class_word = k;
        break;
      }
    if (class_word != npos && pos > class_word) return declares_member(b, pos, UdfLanguage::Kotlin);
  }
  return scan::enclosing_block(b, pos) == npos && scan::at_top_level(b, pos) &&
         declares_member(b, pos, UdfLanguage::Kotlin);
}

}  // namespace

// Keeps each whole-word onChange that is followed by a balanced "(...)" in which every parameter
// has a type. An empty list "onChange()" has no parameters, so it is kept, but it matches neither
// signature.
std::vector<Declaration> find_declarations(std::string_view b, UdfLanguage language) {
  std::vector<Declaration> out;
  for (std::size_t at = b.find(kMethod); at != npos; at = b.find(kMethod, at + 1)) {
    if (!scan::word_at(b, at, kMethod)) continue;
    const std::size_t open = scan::next_non_blank(b, at + kMethod.size());
    if (open == npos || b[open] != '(') continue;
    const std::size_t close = scan::matching_close(b, open);
    if (close == npos) continue;
    Declaration d{open, close, split_parameters(b, open, close, language)};
    if (std::all_of(d.parameters.begin(), d.parameters.end(), [](const Parameter& p) { return p.type.has_value(); }))
      out.push_back(std::move(d));
  }
  return out;
}

// Only the positions matter here, and no boolean is involved, so the result does not depend on the
// language.
bool is_previous(const Declaration& d) {
  const auto& p = d.parameters;
  return p.size() == 4 && is_map_type(p[0].type) && is_map_type(p[1].type) && is_operation_type(p[2].type) &&
         is_logger_type(p[3].type);
}

bool is_current(const Declaration& d, UdfLanguage language) {
  const auto& p = d.parameters;
  return p.size() == 5 && is_map_type(p[0].type) && is_map_type(p[1].type) && is_operation_type(p[2].type) &&
         is_boolean_type(p[3].type, language) && is_logger_type(p[4].type);
}

// Skips nested parentheses after ")" and stops at the first depth-0 '{', which gives a block
// running to its matching '}', or to the end if it is unclosed. A ';' or '}' found first means
// there is no body. In Kotlin, a single '=' starts an expression body instead.
std::optional<Range> declaration_body(std::string_view b, const Declaration& d, UdfLanguage language) {
  int depth = 0;
  for (std::size_t j = d.close + 1; j < b.size(); ++j) {
    const char c = b[j];
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (depth == 0) {
      if (c == '{') {
        const std::size_t close = scan::matching_close(b, j);
        return Range{j, close == npos ? b.size() : close + 1};
      }
      if (c == ';' || c == '}') return std::nullopt;
      if (language == UdfLanguage::Kotlin && c == '=' && !(j + 1 < b.size() && b[j + 1] == '='))
        return Range{j, expression_end(b, j + 1)};
    }
  }
  return std::nullopt;
}

std::vector<std::size_t> is_snapshot_occurrences(std::string_view b) {
  std::vector<std::size_t> out;
  for (std::size_t at = b.find(kFlag); at != npos; at = b.find(kFlag, at + 1))
    if (scan::word_at(b, at, kFlag)) out.push_back(at);
  return out;
}

// Rules out a call ("isSnapshot("), a member access ("x.isSnapshot"), a reference ("::isSnapshot")
// and a Kotlin named argument ("f(isSnapshot = true)", recognised by '(' or ',' before it and a
// single '=' after it).
bool is_bare_use(std::string_view b, std::size_t pos, UdfLanguage language) {
  const std::size_t after = scan::next_non_blank(b, pos + kFlag.size());
  if (after != npos && b[after] == '(') return false;
  const std::size_t before = scan::prev_non_blank(b, pos);
  if (before != npos && b[before] == '.') return false;
  if (before != npos && b[before] == ':' && before > 0 && b[before - 1] == ':') return false;
  if (language == UdfLanguage::Kotlin && before != npos && (b[before] == '(' || b[before] == ',') &&
      after != npos && b[after] == '=' && !(after + 1 < b.size() && b[after + 1] == '='))
    return false;
  return true;
}

// The class is the nearest '{' around the declaration's "(". A position directly in its body
// counts if it declares a member. In Kotlin it also counts if it is directly inside a companion
// object that sits directly in the class. A position outside the body is false in Java and is
// handed to kotlin_outside_member in Kotlin.
bool is_class_member(std::string_view b, std::size_t pos, const Declaration& d, UdfLanguage language) {
  const std::size_t class_open = scan::enclosing_block(b, d.open);
  const std::size_t class_close = class_open == npos ? npos : scan::matching_close(b, class_open);
  // An unclosed class body runs to the end of the text.
  const Range class_body{class_open, class_close == npos ? b.size() : class_close + 1};
  if (class_open != npos && class_body.contains(pos) && pos != class_open) {
    if (scan::directly_inside(b, class_open, pos)) return declares_member(b, pos, language);
    if (language == UdfLanguage::Java) return false;
    const std::size_t block = scan::enclosing_block(b, pos);
    if (block == npos || block == class_open || !scan::directly_inside(b, class_open, block)) return false;
    return opens_companion_object(b, block) && scan::directly_inside(b, block, pos) &&
           declares_member(b, pos, language);
  }
  if (language == UdfLanguage::Java) return false;
  return kotlin_outside_member(b, pos, class_open);
}

}  // namespace qv::udf
