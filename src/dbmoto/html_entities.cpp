#include "dbmoto/html_entities.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/text.h"

namespace qv::dbmoto {
namespace {


// What a browser substitutes for references to 0x80-0x9F: the characters of
// windows-1252, except the five positions that encoding leaves undefined.
constexpr std::uint16_t kC1Replacements[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Code points a reference may not produce: they decode to nothing.
bool is_dropped_code_point(std::uint32_t cp) {
  if ((cp >= 0x01 && cp <= 0x08) || cp == 0x0B || (cp >= 0x0E && cp <= 0x1F)) return true;
  if (cp >= 0x7F && cp <= 0x9F) return true;
  if (cp >= 0xFDD0 && cp <= 0xFDEF) return true;
  return (cp & 0xFFFE) == 0xFFFE;  // U+xFFFE and U+xFFFF of every plane
}

void append_numeric_reference(std::string& out, std::uint64_t cp) {
  if (cp == 0x00) {
    qv::append_utf8(out, 0xFFFD);
  } else if (cp == 0x0D) {
    out += '\r';
  } else if (cp >= 0x80 && cp <= 0x9F) {
    qv::append_utf8(out, kC1Replacements[cp - 0x80]);
  } else if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
    qv::append_utf8(out, 0xFFFD);
  } else if (!is_dropped_code_point(static_cast<std::uint32_t>(cp))) {
    qv::append_utf8(out, static_cast<std::uint32_t>(cp));
  }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Characters that end a reference name.
bool ends_name(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == ' ' || c == '<' || c == '&' || c == '#' ||
         c == ';';
}

}  // namespace

const char* find_named_reference(std::string_view name) {
  const NamedReference* begin = kNamedReferences;
  const NamedReference* end = kNamedReferences + kNamedReferenceCount;
  const NamedReference* it = std::lower_bound(
      begin, end, name, [](const NamedReference& ref, std::string_view key) {
        return std::string_view(ref.name) < key;
      });
  if (it != end && std::string_view(it->name) == name) return it->value;
  return nullptr;
}

std::string decode_html_entities(std::string_view text) {
  if (text.find('&') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    char c = text[i];
    if (c != '&' || i + 1 >= n) {
      out += c;
      ++i;
      continue;
    }
    std::size_t p = i + 1;
    if (text[p] == '#') {
      ++p;
      bool hex = p < n && (text[p] == 'x' || text[p] == 'X');
      std::size_t digits_start = hex ? p + 1 : p;
      std::size_t q = digits_start;
      std::uint64_t value = 0;
      while (q < n && (hex ? is_hex_digit(text[q]) : is_digit(text[q]))) {
        int d = hex ? hex_value(text[q]) : text[q] - '0';
        // Anything past the last code point is out of range anyway: saturate.
        value = value > 0x10FFFF ? value : value * (hex ? 16 : 10) + d;
        ++q;
      }
      if (q == digits_start) {  // "&#" or "&#x" without digits: not a reference
        out += c;
        ++i;
        continue;
      }
      if (q < n && text[q] == ';') ++q;
      append_numeric_reference(out, value);
      i = q;
      continue;
    }
    // A named reference: up to 32 characters that cannot end a name, then an
    // optional ";".
    std::size_t q = p;
    int chars = 0;
    while (q < n && chars < 32 && !ends_name(text[q])) {
      unsigned char lead = static_cast<unsigned char>(text[q]);
      std::size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      q = std::min(n, q + len);
      ++chars;
    }
    if (q == p) {
      out += c;
      ++i;
      continue;
    }
    if (q < n && text[q] == ';') ++q;
    std::string_view name = text.substr(p, q - p);
    if (const char* value = find_named_reference(name)) {
      out += value;
    } else {
      // The longest known name the text starts with (only the legacy names
      // that need no ";" can match here), the rest kept as it is.
      bool found = false;
      for (std::size_t len = name.size() - 1; len >= 2 && len < name.size(); --len) {
        if (const char* prefix_value = find_named_reference(name.substr(0, len))) {
          out += prefix_value;
          out.append(name.substr(len));
          found = true;
          break;
        }
      }
      if (!found) {
        out += '&';
        out.append(name);
      }
    }
    i = q;
  }
  return out;
}

}  // namespace qv::dbmoto
