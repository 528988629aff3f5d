// Writing: a block-style emitter whose output matches, byte for byte, what
// the common Python plain-data writer produces with keys unsorted, unicode
// allowed and block style (safe_dump(..., sort_keys=False,
// allow_unicode=True, default_flow_style=False)):
//   - mappings and sequences in block style, two-space indentation, list
//     items at their key's indentation, empty ones as {} and [];
//   - text plain when it reads back as the same text, else single-quoted,
//     else double-quoted with escapes (control characters, tabs, line breaks
//     next to spaces); characters beyond U+FFFF are escaped only inside
//     double quotes, as the reference does;
//   - lines of plain and quoted text folded at a single space once past
//     column 80, columns counted in code points;
//   - a key of 123 code points or more, an empty key or one with a line
//     break is written as "? key" / ": value";
//   - floats with the shortest digits that read back exactly.
// Deliberate differences from the reference:
//   - text that is not valid UTF-8 is written with U+FFFD in place of the
//     bad bytes (the reference cannot hold such text at all);
//   - integers read from text beyond 64 bits are kept as text by the reader
//     and so come out quoted;
//   - text holding U+0085 (next line) is double-quoted with "\N": in single
//     quotes the reference writes it as a raw line break, which reads back
//     as a space, so the text would change.
//   - double-quoted text indented past the width (some forty levels deep)
//     is folded only after a line holds some text: the reference folds
//     again at once, and a fold before an escaped space then reads back as
//     a backslash and two spaces.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/text.h"
#include "yaml/yaml.h"
#include "yaml/yaml_scalar.h"

namespace qv {
namespace {

constexpr int kWidth = 80;
// A key is written in the compact "key: value" form when it is shorter than
// this many code points (and holds no line break); longer ones get "? ".
constexpr size_t kMaxSimpleKey = 123;

bool is_break(char32_t c) { return c == '\n' || c == 0x85 || c == 0x2028 || c == 0x2029; }
bool is_blank_or_break(char32_t c) {
  return c == 0 || c == ' ' || c == '\t' || c == '\r' || is_break(c);
}

void decode_utf8(std::string_view s, std::u32string& out) {
  out.clear();
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) { out.push_back(b); ++i; continue; }
    int len = b >= 0xF0 && b < 0xF5 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
    if (b >= 0xF5) len = 0;
    char32_t cp = len == 4 ? b & 0x07 : len == 3 ? b & 0x0F : b & 0x1F;
    bool ok = len > 0 && i + len <= n;
    for (int k = 1; ok && k < len; ++k) {
      unsigned char c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (c & 0x3F);
    }
    if (ok && ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
               (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
      ok = false;
    if (!ok) { out.push_back(0xFFFD); ++i; continue; }
    out.push_back(cp);
    i += len;
  }
}


// What a text allows, judged character by character.
struct Analysis {
  bool empty = false;
  bool multiline = false;
  bool plain = true;   // may be written without quotes in block context
  bool single = true;  // may be written in single quotes
};

// Works on decoded text (analyze_ascii below judges printable ASCII faster).
template <class Text>
Analysis analyze(const Text& t) {
  Analysis a;
  size_t n = t.size();
  if (n == 0) {
    a.empty = true;
    return a;
  }
  bool indicators = false, line_breaks = false, special = false;
  bool leading_space = false, leading_break = false, trailing_space = false, trailing_break = false;
  bool break_space = false, space_break = false, prev_space = false, prev_break = false;
  bool next_line = false;
  if (n >= 3 && ((t[0] == '-' && t[1] == '-' && t[2] == '-') || (t[0] == '.' && t[1] == '.' && t[2] == '.')))
    indicators = true;
  bool preceded_by_blank = true;
  for (size_t i = 0; i < n; ++i) {
    char32_t c = static_cast<char32_t>(t[i]);
    bool followed_by_blank = i + 1 >= n || is_blank_or_break(t[i + 1]);
    if (i == 0) {
      switch (c) {
        case '#': case ',': case '[': case ']': case '{': case '}': case '&': case '*':
        case '!': case '|': case '>': case '\'': case '"': case '%': case '@': case '`':
          indicators = true;
          break;
        case '?': case ':': case '-':
          if (followed_by_blank) indicators = true;
          break;
        default:
          break;
      }
    } else {
      if (c == ':' && followed_by_blank) indicators = true;
      if (c == '#' && preceded_by_blank) indicators = true;
    }
    if (is_break(c)) line_breaks = true;
    if (c == 0x85) next_line = true;
    if (!(c == '\n' || (c >= 0x20 && c <= 0x7E))) {
      bool printable = (c == 0x85 || (c >= 0xA0 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
                        (c >= 0x10000 && c < 0x10FFFF)) && c != 0xFEFF;
      if (!printable) special = true;
    }
    if (c == ' ') {
      if (i == 0) leading_space = true;
      if (i == n - 1) trailing_space = true;
      if (prev_break) break_space = true;
      prev_space = true;
      prev_break = false;
    } else if (is_break(c)) {
      if (i == 0) leading_break = true;
      if (i == n - 1) trailing_break = true;
      if (prev_space) space_break = true;
      prev_space = false;
      prev_break = true;
    } else {
      prev_space = prev_break = false;
    }
    preceded_by_blank = is_blank_or_break(c);
  }
  a.multiline = line_breaks;
  a.plain = !(indicators || line_breaks || special || leading_space || leading_break ||
              trailing_space || trailing_break || break_space || space_break);
  a.single = !(break_space || space_break || special || next_line);
  return a;
}

std::string format_float(double d) {
  if (std::isnan(d)) return ".nan";
  if (std::isinf(d)) return d > 0 ? ".inf" : "-.inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, res.ptr - buf);  // e.g. "-1.2345e-05", "1e+16"
  std::string out;
  if (sci[0] == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exponent = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exponent);
  if (exponent >= -4 && exponent < 16) {
    if (exponent >= 0) {
      size_t whole = static_cast<size_t>(exponent) + 1;
      if (digits.size() <= whole) {
        out += digits;
        out.append(whole - digits.size(), '0');
        out += ".0";
      } else {
        out += digits.substr(0, whole);
        out.push_back('.');
        out += digits.substr(whole);
      }
    } else {
      out += "0.";
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out += digits;
    }
    return out;
  }
  out.push_back(digits[0]);
  out.push_back('.');
  out += digits.size() > 1 ? digits.substr(1) : "0";
  out.push_back('e');
  out.push_back(exponent < 0 ? '-' : '+');
  int mag = exponent < 0 ? -exponent : exponent;
  if (mag < 10) out.push_back('0');
  out += std::to_string(mag);
  return out;
}

const char* escape_of(char32_t c) {
  switch (c) {
    case 0: return "0";
    case 0x07: return "a";
    case 0x08: return "b";
    case 0x09: return "t";
    case 0x0A: return "n";
    case 0x0B: return "v";
    case 0x0C: return "f";
    case 0x0D: return "r";
    case 0x1B: return "e";
    case '"': return "\"";
    case '\\': return "\\";
    case 0x85: return "N";
    case 0xA0: return "_";
    case 0x2028: return "L";
    case 0x2029: return "P";
    default: return nullptr;
  }
}

// analyze() for printable ASCII, in the one pass that makes sure of it:
// such text holds no line breaks or special characters, so only its
// indicators and its leading and trailing spaces matter. False, with
// `a` unset, for text that is not printable ASCII.
bool analyze_ascii(std::string_view t, Analysis& a) {
  const size_t n = t.size();
  bool indicators = false;
  for (size_t i = 0; i < n; ++i) {
    const char c = t[i];
    if (c < 0x20 || c > 0x7E) return false;
    if (c == ':' && i > 0) indicators = indicators || i + 1 == n || t[i + 1] == ' ';
    else if (c == '#' && i > 0) indicators = indicators || t[i - 1] == ' ';
  }
  a = Analysis();
  if (n == 0) {
    a.empty = true;
    return true;
  }
  switch (t[0]) {
    case '#': case ',': case '[': case ']': case '{': case '}': case '&': case '*':
    case '!': case '|': case '>': case '\'': case '"': case '%': case '@': case '`':
      indicators = true;
      break;
    case '?': case ':': case '-':
      if (n == 1 || t[1] == ' ') indicators = true;
      break;
    default:
      break;
  }
  if (n >= 3 && (t.substr(0, 3) == "---" || t.substr(0, 3) == "...")) indicators = true;
  a.plain = !(indicators || t[0] == ' ' || t[n - 1] == ' ');
  return true;
}

bool needs_escape(char32_t c) {
  if (c == '"' || c == '\\' || c == 0x85 || c == 0x2028 || c == 0x2029 || c == 0xFEFF) return true;
  return !((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD));
}

// The two kinds of document the emitter writes: JSON values and read
// documents. Each offers its type, scalar values, and its members or items.
YamlType type_of(const Json& v) {
  switch (v.type()) {
    case Json::value_t::object: return YamlType::map;
    case Json::value_t::array: return YamlType::sequence;
    case Json::value_t::string: return YamlType::string;
    case Json::value_t::boolean: return YamlType::boolean;
    case Json::value_t::number_integer: return YamlType::integer;
    case Json::value_t::number_unsigned: return YamlType::unsigned_integer;
    case Json::value_t::number_float: return YamlType::floating;
    default: return YamlType::null;
  }
}
// A stored node of a read document; the writer needs no positions.
struct Stored {
  const YamlDocument* doc;
  const YamlEntry* entry;
  Stored at(std::uint32_t index) const { return {doc, &doc->at(index)}; }
};
YamlType type_of(const Stored& v) { return v.entry->type; }
std::string_view text_of(const Json& v) { return v.get_ref<const std::string&>(); }
std::string_view text_of(const Stored& v) { return v.doc->text_of(*v.entry); }
bool boolean_of(const Json& v) { return v.get<bool>(); }
bool boolean_of(const Stored& v) { return v.entry->boolean; }
int64_t integer_of(const Json& v) { return v.get<int64_t>(); }
int64_t integer_of(const Stored& v) { return v.entry->value.integer; }
uint64_t unsigned_of(const Json& v) { return v.get<uint64_t>(); }
uint64_t unsigned_of(const Stored& v) { return v.entry->value.unsigned_integer; }
double floating_of(const Json& v) { return v.get<double>(); }
double floating_of(const Stored& v) { return v.entry->value.floating; }
// Of maps and sequences.
size_t size_of(const Json& v) { return v.size(); }
size_t size_of(const Stored& v) { return v.entry->value.span.size; }

// f(key, value) for each member of a map, in order.
template <class F>
void for_each_member(const Json& v, F&& f) {
  for (const auto& member : v.get_ref<const Json::object_t&>()) f(std::string_view(member.first), member.second);
}
template <class F>
void for_each_member(const Stored& v, F&& f) {
  const auto [first, size] = v.entry->value.span;
  for (std::uint32_t i = first; i < first + size; ++i) {
    Stored member = v.at(i);
    f(v.doc->key_of(*member.entry), member);
  }
}
// f(item) for each item of a sequence, in order.
template <class F>
void for_each_item(const Json& v, F&& f) {
  for (const auto& item : v) f(item);
}
template <class F>
void for_each_item(const Stored& v, F&& f) {
  const auto [first, size] = v.entry->value.span;
  for (std::uint32_t i = first; i < first + size; ++i) f(v.at(i));
}

// A generous guess of the written size, so that the output grows once
// instead of being copied and faulted in again at every doubling.
template <class Node>
size_t estimate_size(const Node& v, size_t indent) {
  size_t n = 2;
  switch (type_of(v)) {
    case YamlType::map:
      for_each_member(v, [&](std::string_view key, const Node& value) {
        n += indent + key.size() + 4 + estimate_size(value, indent + 2);
      });
      return n;
    case YamlType::sequence:
      for_each_item(v, [&](const Node& item) { n += indent + 3 + estimate_size(item, indent + 2); });
      return n;
    case YamlType::string:
      return text_of(v).size() + 3;
    default:
      return 24;
  }
}

class Emitter {
 public:
  // With a file, the text goes to it in pieces of about kPiece bytes as it
  // is made; without, it is kept whole and handed back by text().
  explicit Emitter(std::FILE* file = nullptr) : file_(file) {}

  template <class Node>
  void write(const Node& root) {
    out_.reserve(file_ ? kPiece + kPiece / 8 : estimate_size(root, 0) + 16);
    node(root, -1, false);
    indent_to(0);
    if (open_ended_) {
      indicator("...", true);
      indent_to(0);
    }
    if (file_) flush();
  }
  std::string text() { return std::move(out_); }
  // Whether everything reached the file.
  bool written() const { return !file_ || !std::ferror(file_); }

 private:
  static constexpr size_t kPiece = 1 << 20;

  std::FILE* file_ = nullptr;
  std::string out_;
  int column_ = 0;         // code points on the current line
  bool whitespace_ = true; // what was written last separates tokens
  bool indention_ = true;  // the line holds only indentation and indicators
  bool open_ended_ = false;
  std::u32string text_;    // the scalar being written, decoded
  bool ascii_ = false;     // the scalar is printable ASCII (text_ may be unset)
  size_t length_ = 0;      // its length in code points

  void flush() {
    if (!out_.empty()) std::fwrite(out_.data(), 1, out_.size(), file_);
    out_.clear();
  }

  // --- low-level output ---------------------------------------------------
  void put(char32_t c) {
    append_utf8(out_, c);
    ++column_;
  }
  void put_ascii(std::string_view s) {
    out_ += s;
    column_ += static_cast<int>(s.size());
  }
  void put_range(size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) put(text_[i]);
  }
  void line_break(char32_t br = '\n') {
    if (file_ && out_.size() >= kPiece) flush();
    append_utf8(out_, br);
    column_ = 0;
    whitespace_ = true;
    indention_ = true;
  }
  // Moves to the given indentation, on a new line unless the current one
  // holds only indentation and indicators short of it.
  void indent_to(int indent) {
    if (!indention_ || column_ > indent || (column_ == indent && !whitespace_)) line_break();
    if (column_ < indent) {
      whitespace_ = true;
      out_.append(static_cast<size_t>(indent - column_), ' ');
      column_ = indent;
    }
  }
  void indicator(std::string_view text, bool need_space, bool space_after = false,
                 bool keeps_indention = false) {
    if (need_space && !whitespace_) put_ascii(" ");
    put_ascii(text);
    whitespace_ = space_after;
    indention_ = indention_ && keeps_indention;
    open_ended_ = false;
  }

  // --- nodes --------------------------------------------------------------
  // parent: indentation of the enclosing collection, -1 at the root.
  template <class Node>
  void node(const Node& v, int parent, bool in_mapping) {
    switch (type_of(v)) {
      case YamlType::map:
        if (size_of(v) == 0) return empty_collection("{", "}");
        return mapping(v, parent < 0 ? 0 : parent + 2);
      case YamlType::sequence: {
        if (size_of(v) == 0) return empty_collection("[", "]");
        bool indentless = in_mapping && !indention_;
        return sequence(v, parent < 0 ? 0 : indentless ? parent : parent + 2);
      }
      case YamlType::string:
        return string_scalar(text_of(v), parent < 0 ? 2 : parent + 2, false, parent < 0);
      case YamlType::null:
        return plain_literal("null", parent < 0);
      case YamlType::boolean:
        return plain_literal(boolean_of(v) ? "true" : "false", parent < 0);
      case YamlType::integer:
        return plain_literal(std::to_string(integer_of(v)), parent < 0);
      case YamlType::unsigned_integer:
        return plain_literal(std::to_string(unsigned_of(v)), parent < 0);
      case YamlType::floating:
        return plain_literal(format_float(floating_of(v)), parent < 0);
    }
  }

  void empty_collection(std::string_view open, std::string_view close) {
    indicator(open, true, true);
    indicator(close, false);
  }

  template <class Node>
  void mapping(const Node& v, int indent) {
    for_each_member(v, [&](std::string_view key, const Node& value) {
      indent_to(indent);
      Analysis a = prepare(key);
      bool simple = length_ < kMaxSimpleKey && !a.empty && !a.multiline;
      if (simple) {
        scalar_text(key, a, indent + 2, true, false);
        indicator(":", false);
      } else {
        indicator("?", true, false, true);
        scalar_text(key, a, indent + 2, false, false);
        indent_to(indent);
        indicator(":", true, false, true);
      }
      node(value, indent, true);
    });
  }

  template <class Node>
  void sequence(const Node& v, int indent) {
    for_each_item(v, [&](const Node& item) {
      indent_to(indent);
      indicator("-", true, false, true);
      node(item, indent, false);
    });
  }

  // Numbers, booleans and null: plain words without spaces.
  void plain_literal(std::string_view literal, bool root) {
    if (root) open_ended_ = true;
    if (!whitespace_) put_ascii(" ");
    put_ascii(literal);
    whitespace_ = false;
    indention_ = false;
  }

  // Analyses a text. Printable ASCII is judged on its bytes and decoded
  // only when a quoted writer needs it; other text is decoded into text_.
  Analysis prepare(std::string_view s) {
    Analysis a;
    ascii_ = analyze_ascii(s, a);
    if (ascii_) {
      length_ = s.size();
      return a;
    }
    decode_utf8(s, text_);
    length_ = text_.size();
    return analyze(text_);
  }

  void string_scalar(std::string_view s, int indent, bool simple_key, bool root) {
    scalar_text(s, prepare(s), indent, simple_key, root);
  }

  void scalar_text(std::string_view raw, const Analysis& a, int indent, bool simple_key, bool root) {
    bool reads_as_text = yaml_detail::plain_kind(raw) == yaml_detail::PlainKind::text;
    bool split = !simple_key;
    if (reads_as_text && a.plain && !(simple_key && (a.empty || a.multiline))) {
      // Plain ASCII that cannot reach a fold is copied as it stands.
      if (ascii_ && (!split || column_ + 1 + static_cast<int>(raw.size()) <= kWidth ||
                     raw.find(' ') == std::string_view::npos))
        return plain_literal(raw, root);
      if (ascii_) text_.assign(raw.begin(), raw.end());
      return write_plain(indent, split, root);
    }
    if (ascii_) text_.assign(raw.begin(), raw.end());
    if (a.single && !(simple_key && a.multiline)) return write_single(indent, split);
    write_double(indent, split);
  }

  // --- scalar writers -----------------------------------------------------
  void write_plain(int indent, bool split, bool root) {
    if (root) open_ended_ = true;
    if (text_.empty()) return;
    if (!whitespace_) put_ascii(" ");
    whitespace_ = false;
    indention_ = false;
    size_t n = text_.size(), i = 0;
    while (i < n) {
      if (text_[i] == ' ') {
        size_t j = i;
        while (j < n && text_[j] == ' ') ++j;
        if (j - i == 1 && column_ > kWidth && split) {
          indent_to(indent);
          whitespace_ = false;
          indention_ = false;
        } else {
          put_range(i, j);
        }
        i = j;
      } else {
        size_t j = i;
        while (j < n && text_[j] != ' ') ++j;
        put_range(i, j);
        i = j;
      }
    }
  }

  void write_single(int indent, bool split) {
    indicator("'", true);
    size_t n = text_.size(), i = 0;
    while (i < n) {
      char32_t c = text_[i];
      size_t j = i;
      if (c == ' ') {
        while (j < n && text_[j] == ' ') ++j;
        if (j - i == 1 && column_ > kWidth && split && i != 0 && j != n) indent_to(indent);
        else put_range(i, j);
      } else if (is_break(c)) {
        while (j < n && is_break(text_[j])) ++j;
        // A single line break inside quotes reads as a space: a kept one
        // needs an empty line.
        if (c == '\n') line_break();
        for (size_t k = i; k < j; ++k) line_break(text_[k]);
        indent_to(indent);
      } else {
        while (j < n && text_[j] != ' ' && !is_break(text_[j])) {
          if (text_[j] == '\'') put_ascii("''");
          else put(text_[j]);
          ++j;
        }
      }
      i = j;
    }
    indicator("'", false);
  }

  void put_escape(char32_t c) {
    if (const char* e = escape_of(c)) {
      put_ascii("\\");
      put_ascii(e);
      return;
    }
    char buf[16];
    int len;
    if (c <= 0xFF) len = std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(c));
    else if (c <= 0xFFFF) len = std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
    else len = std::snprintf(buf, sizeof buf, "\\U%08X", static_cast<unsigned>(c));
    put_ascii(std::string_view(buf, static_cast<size_t>(len)));
  }

  void write_double(int indent, bool split) {
    indicator("\"", true);
    long n = static_cast<long>(text_.size());
    long start = 0;  // first character not yet written
    int line_start = -1;  // column where the text of the last folded line starts
    for (long end = 0; end <= n; ++end) {
      bool at_end = end == n;
      char32_t c = at_end ? 0 : text_[end];
      if (at_end || needs_escape(c)) {
        if (start < end) put_range(start, end);
        start = end;
        if (!at_end) {
          put_escape(c);
          start = end + 1;
        }
      }
      // Fold before a space, or right after an escape, once the line would
      // pass the width; the line ends with "\" so no space is lost, and a
      // space that starts the next line is escaped. A line is folded only
      // once it holds some text: indented past the width, a second fold at
      // the same place would end the line just opened, and when that line
      // starts with the backslash of an escaped space, the backslash and
      // the fold's own one would read back as an escaped backslash.
      if (split && end > 0 && end < n - 1 && (c == ' ' || start >= end) &&
          column_ + (end - start) > kWidth && column_ + (end - start) > line_start) {
        if (start < end) {
          put_range(start, end);
          start = end;
        }
        put_ascii("\\");
        indent_to(indent);
        whitespace_ = false;
        indention_ = false;
        if (text_[start] == ' ') put_ascii("\\");
        line_start = column_;
      }
    }
    indicator("\"", false);
  }
};

// Whether a character may stand as it is in a comment: printable and not a
// line break (a break would end the comment and start a line of content).
bool fits_comment(char32_t c) {
  if (c == '\t' || (c >= 0x20 && c <= 0x7E)) return true;
  if (c == 0xFEFF || c == 0x2028 || c == 0x2029) return false;
  return (c >= 0xA0 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

void append_escape(std::string& out, char32_t c) {
  if (const char* e = escape_of(c)) {
    out.push_back('\\');
    out += e;
    return;
  }
  char buf[16];
  int len = c <= 0xFF     ? std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(c))
            : c <= 0xFFFF ? std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c))
                          : std::snprintf(buf, sizeof buf, "\\U%08X", static_cast<unsigned>(c));
  out.append(buf, static_cast<size_t>(len));
}

}  // namespace

std::string yaml_dump(const Json& value) {
  Emitter emitter;
  emitter.write(value);
  return emitter.text();
}

std::string yaml_dump(const YamlDocument& document) {
  Emitter emitter;
  emitter.write(Stored{&document, &document.root().entry()});
  return emitter.text();
}

bool yaml_write(const YamlDocument& document, std::FILE* file) {
  Emitter emitter(file);
  emitter.write(Stored{&document, &document.root().entry()});
  return emitter.written();
}

std::string yaml_comment_text(std::string_view text) {
  std::u32string decoded;
  decode_utf8(text, decoded);
  bool as_is = decoded.empty() || decoded.front() != '"';  // a leading quote would read as the quoted form
  for (char32_t c : decoded) as_is = as_is && fits_comment(c);
  std::string round_trip;
  if (as_is) {
    for (char32_t c : decoded) append_utf8(round_trip, c);
    if (round_trip == text) return round_trip;  // valid UTF-8 with nothing to escape
  }
  std::string out = "\"";
  for (char32_t c : decoded) {
    if (needs_escape(c)) append_escape(out, c);
    else append_utf8(out, c);
  }
  return out + "\"";
}

}  // namespace qv
