/*
 * Makes a copy of UDF source with comments and quoted literals overwritten by spaces, keeping
 * every newline and the same length, so offsets found in the copy index the original. The scan
 * helpers then move through that copy by brackets and whole words, and text in comments or strings
 * cannot mislead them.
 */
#include "engine/udf_source_scan.h"

#include <cctype>

namespace qv {
namespace {

// End (exclusive) of the block comment opening at `i`. Kotlin comments nest;
// Java ones end at the first "*/".
std::size_t block_comment_end(std::string_view t, std::size_t i, UdfLanguage language) {
  int depth = 1;
  std::size_t j = i + 2;
  while (j < t.size()) {
    if (language == UdfLanguage::Kotlin && t.compare(j, 2, "/*") == 0) {
      ++depth;
      j += 2;
    } else if (t.compare(j, 2, "*/") == 0) {
      j += 2;
      if (--depth == 0) return j;
    } else {
      ++j;
    }
  }
  return t.size();
}

// Extra quotes right after the closing """ stay in the literal: """a"""" ends after the fourth
// quote. An unclosed literal runs to the end.
std::size_t triple_quote_end(std::string_view t, std::size_t i) {
  const std::size_t close = t.find("\"\"\"", i + 3);
  if (close == std::string_view::npos) return t.size();
  std::size_t j = close + 3;
  while (j < t.size() && t[j] == '"') ++j;
  return j;
}

// A '...' or "..." literal: to the same quote on the same line; a backslash
// takes the next byte into the literal; an unclosed one ends after its line.
std::size_t quoted_end(std::string_view t, std::size_t i) {
  const char quote = t[i];
  std::size_t j = i + 1;
  while (j < t.size()) {
    if (t[j] == '\\') {
      j += 2;
      continue;
    }
    if (t[j] == quote || t[j] == '\n') return j + 1;
    ++j;
  }
  return t.size();
}

}  // namespace

std::string blank_comments_and_literals(std::string_view code, UdfLanguage language) {
  std::string out(code);
  std::size_t i = 0;
  while (i < code.size()) {
    std::size_t end = 0;
    // Comments are tested first, and a triple quote before a single '"', so """ is not read as ""
    // followed by a quote.
    if (code.compare(i, 2, "//") == 0) {
      end = code.find('\n', i);
      if (end == std::string_view::npos) end = code.size();
    } else if (code.compare(i, 2, "/*") == 0) {
      end = block_comment_end(code, i, language);
    } else if (code.compare(i, 3, "\"\"\"") == 0) {
      end = triple_quote_end(code, i);
    } else if (code[i] == '"' || code[i] == '\'') {
      end = quoted_end(code, i);
    } else {
      ++i;
      continue;
    }
    end = std::min(end, code.size());
    // Newlines are kept because expression_end and quoted_end test for line ends in the copy.
    for (std::size_t k = i; k < end; ++k)
      if (out[k] != '\n') out[k] = ' ';
    i = end;
  }
  return out;
}

namespace scan {

// Bytes of 0x80 and above count as identifier characters, so UTF-8 names stay whole words.
bool is_identifier_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || std::isalnum(u) || c == '_' || c == '$';
}

bool word_at(std::string_view text, std::size_t pos, std::string_view word) {
  if (pos > text.size() || text.compare(pos, word.size(), word) != 0) return false;
  if (pos > 0 && is_identifier_char(text[pos - 1])) return false;
  const std::size_t after = pos + word.size();
  return after >= text.size() || !is_identifier_char(text[after]);
}

std::size_t next_non_blank(std::string_view text, std::size_t pos) {
  for (std::size_t j = pos; j < text.size(); ++j)
    if (!std::isspace(static_cast<unsigned char>(text[j]))) return j;
  return npos;
}

std::size_t prev_non_blank(std::string_view text, std::size_t pos) {
  for (std::size_t j = std::min(pos, text.size()); j > 0; --j)
    if (!std::isspace(static_cast<unsigned char>(text[j - 1]))) return j - 1;
  return npos;
}

// Counts only the opener's own kind, and any opener other than (, { or [ pairs with '>'. For
// example "(a(b))" at 0 gives 5.
std::size_t matching_close(std::string_view text, std::size_t open) {
  const char opener = text[open];
  const char closer = opener == '(' ? ')' : opener == '{' ? '}' : opener == '[' ? ']' : '>';
  int depth = 0;
  for (std::size_t j = open; j < text.size(); ++j) {
    if (text[j] == opener) ++depth;
    if (text[j] == closer && --depth == 0) return j;
  }
  return npos;
}

// Walks back past balanced brace pairs to the first unmatched '{' before pos. Parentheses are
// ignored here.
std::size_t enclosing_block(std::string_view text, std::size_t pos) {
  int closed = 0;
  for (std::size_t j = std::min(pos, text.size()); j > 0; --j) {
    const char c = text[j - 1];
    if (c == '}') ++closed;
    if (c == '{') {
      if (closed == 0) return j - 1;
      --closed;
    }
  }
  return npos;
}

// Requires brace depth 0 between `open` and `pos` and no unclosed '('. A surplus ')' leaves parens
// negative, which is still accepted.
bool directly_inside(std::string_view text, std::size_t open, std::size_t pos) {
  int braces = 0, parens = 0;
  for (std::size_t j = open + 1; j < pos && j < text.size(); ++j) {
    switch (text[j]) {
      case '{': ++braces; break;
      case '}': --braces; break;
      case '(': ++parens; break;
      case ')': --parens; break;
      default: break;
    }
  }
  return braces == 0 && parens <= 0;
}

bool at_top_level(std::string_view text, std::size_t pos) {
  int braces = 0, parens = 0;
  for (std::size_t j = 0; j < pos && j < text.size(); ++j) {
    switch (text[j]) {
      case '{': ++braces; break;
      case '}': --braces; break;
      case '(': ++parens; break;
      case ')': --parens; break;
      default: break;
    }
  }
  return braces <= 0 && parens <= 0;
}

}  // namespace scan
}  // namespace qv
