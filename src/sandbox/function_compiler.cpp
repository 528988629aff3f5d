/*
 * Judges a Java or Kotlin mapping source by its text alone. code_only blanks comments and string
 * literals while keeping offsets and line breaks. declarations then finds each whole-word onChange
 * followed by "(" that reads as a declaration rather than a call, splitting its parameter list at
 * top-level commas. read_param splits each parameter into a name and a type, and matches checks
 * the parameter count and the isSnapshot parameter. compile_problem accepts the source when any
 * one declaration matches and otherwise returns a complaint text.
 */
#include "sandbox/function_compiler.h"

#include <cctype>
#include <set>
#include <vector>

#include "core/text.h"

namespace qv::sandbox {
namespace {

// Bytes with the high bit set count as identifier characters, so non-ASCII names in UTF-8 stay
// whole.
bool ident(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || (c & 0x80); }

// Comments and literals become spaces; Kotlin block comments nest.
std::string code_only(const std::string& src, bool kotlin) {
  std::string out = src;
  // Only characters other than newline become spaces, so positions and line counts are unchanged.
  auto blank = [&out](size_t from, size_t to) {
    for (size_t k = from; k < to && k < out.size(); ++k)
      if (out[k] != '\n') out[k] = ' ';
  };
  size_t i = 0;
  while (i < src.size()) {
    size_t end = i + 1;
    if (src.compare(i, 2, "//") == 0) {
      end = src.find('\n', i);
    } else if (src.compare(i, 2, "/*") == 0) {
      int depth = 0;
      for (end = i; end < src.size(); ++end) {
        if (src.compare(end, 2, "/*") == 0 && (kotlin || depth == 0)) ++depth, ++end;
        else if (src.compare(end, 2, "*/") == 0 && --depth == 0) { end += 2; break; }
      }
    } else if (src.compare(i, 3, "\"\"\"") == 0) {
      // A triple-quoted string runs to the next triple quote, or to the end of the source if it is
      // unclosed.
      end = src.find("\"\"\"", i + 3);
      end = end == std::string::npos ? src.size() : end + 3;
    } else if (src[i] == '"' || src[i] == '\'') {
      // A quoted literal stops at its matching quote or at a line break; a backslash skips the
      // next character, so \" does not end it.
      for (end = i + 1; end < src.size() && src[end] != src[i] && src[end] != '\n'; ++end)
        if (src[end] == '\\') ++end;
      ++end;
    } else {
      ++i;
      continue;
    }
    // This clamps the unterminated cases: a line comment at the end of the source (npos) and a
    // literal whose ++end passed the end.
    if (end == std::string::npos || end > src.size()) end = src.size();
    blank(i, end);
    i = end;
  }
  return out;
}

struct Param {
  std::string name, type;
};

Param read_param(std::string text, bool kotlin) {
  text = trim(text);
  if (kotlin) {
    const size_t colon = text.find(':');
    // A Kotlin parameter without ":" gives an empty name and type, which never matches.
    if (colon == std::string::npos) return {};
    std::string head = trim(text.substr(0, colon));
    // The name is the identifier just before the colon, so modifiers such as "vararg" in front of
    // it are dropped.
    size_t start = head.size();
    while (start > 0 && ident(head[start - 1])) --start;
    return {head.substr(start), trim(text.substr(colon + 1))};
  }
  size_t end = text.size();
  size_t start = end;
  while (start > 0 && ident(text[start - 1])) --start;
  std::string type = trim(text.substr(0, start));
  // For Java, annotations and modifiers before the type are cut at the last space or ")", so
  // "final boolean isSnapshot" gives type "boolean". Types containing "<" keep their whole text,
  // e.g. "Map<String, Object>".
  const size_t space = type.find_last_of(" )");
  if (space != std::string::npos && type.find('<') == std::string::npos) type = trim(type.substr(space + 1));
  return {text.substr(start), type};
}

// Parameter lists of the onChange declarations (calls are left out).
std::vector<std::vector<Param>> declarations(const std::string& code, bool kotlin) {
  static const std::set<std::string> not_a_type = {"return", "new", "throw", "else", "case", "yield", "assert"};
  std::vector<std::vector<Param>> out;
  for (size_t at = code.find("onChange"); at != std::string::npos; at = code.find("onChange", at + 1)) {
    // Skips occurrences inside longer identifiers, such as onChangeAll or myonChange.
    if ((at > 0 && ident(code[at - 1])) || (at + 8 < code.size() && ident(code[at + 8]))) continue;
    size_t open = at + 8;
    while (open < code.size() && std::isspace(static_cast<unsigned char>(code[open]))) ++open;
    if (open >= code.size() || code[open] != '(') continue;
    size_t before = at;
    while (before > 0 && std::isspace(static_cast<unsigned char>(code[before - 1]))) --before;
    size_t word = before;
    while (word > 0 && ident(code[word - 1])) --word;
    const std::string prev = code.substr(word, before - word);
    // Kotlin needs "fun" directly before the name. Java needs a return type there: a word not in
    // not_a_type ("void onChange("), or a ">" or "]" ending a generic or array type. "x.onChange("
    // and "return onChange(" are therefore treated as calls.
    const bool declared = kotlin ? prev == "fun"
                                 : before > 0 && (code[before - 1] == '>' || code[before - 1] == ']' ||
                                                  (!prev.empty() && !not_a_type.count(prev)));
    if (!declared) continue;
    std::vector<Param> params;
    int depth = 0;
    size_t segment = open + 1, j = open + 1;
    for (; j < code.size(); ++j) {
      const char c = code[j];
      // Depth counts "(", "<" and "[", so commas inside Map<String, Object> or nested calls do not
      // split parameters; a ")" at depth 0 ends the list.
      if (c == '(' || c == '<' || c == '[') ++depth;
      else if ((c == ')' || c == '>' || c == ']') && depth > 0) --depth;
      else if (c == ')' || (c == ',' && depth == 0)) {
        // Blank segments are skipped, so "()" yields no parameters; an unclosed list keeps the
        // parameters read up to the end of the source.
        if (!trim(code.substr(segment, j - segment)).empty())
          params.push_back(read_param(code.substr(segment, j - segment), kotlin));
        segment = j + 1;
        if (c == ')') break;
      }
    }
    out.push_back(std::move(params));
  }
  return out;
}

bool matches(const std::vector<Param>& p, bool with_flag, bool kotlin) {
  // Only the count, the names and the isSnapshot type are checked; the other parameters' types are
  // not.
  if (p.size() != (with_flag ? 5u : 4u)) return false;
  for (const auto& param : p)
    if (param.name == "isSnapshot" && !with_flag) return false;
  if (!with_flag) return true;
  // With the flag, isSnapshot must be the fourth parameter, typed as the primitive boolean in Java
  // or Boolean in Kotlin.
  return p[3].name == "isSnapshot" && p[3].type == (kotlin ? "Boolean" : "boolean");
}

}  // namespace

std::optional<std::string> compile_problem(const std::string& source, const std::string& type,
                                           bool wants_is_snapshot) {
  // A leading UTF-8 byte-order mark is rejected before anything else is read.
  if (source.rfind("\xEF\xBB\xBF", 0) == 0) return std::string("illegal character: '\\ufeff' at line 1");
  // Any type other than exactly "Kotlin" is read as Java.
  const bool kotlin = type == "Kotlin";
  const auto found = declarations(code_only(source, kotlin), kotlin);
  if (found.empty()) return std::string("no onChange method declared");
  for (const auto& params : found)
    if (matches(params, wants_is_snapshot, kotlin)) return std::nullopt;
  return std::string(wants_is_snapshot ? "onChange must take (newValues, oldValues, operation, isSnapshot, logger)"
                                       : "onChange must take (newValues, oldValues, operation, logger)");
}

}  // namespace qv::sandbox
