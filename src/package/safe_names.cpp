/*
 * Makes names safe for archive paths and download names. Each name is decoded as UTF-8 one code
 * point at a time, and only letters and digits of any script, "-", "_" and optionally blanks are
 * kept and encoded again. Non-ASCII letters are classified with the C.UTF-8 locale; when it cannot
 * be created, only ASCII letters and digits survive. An empty result falls back to the given id or
 * fallback string.
 */
#include "package/safe_names.h"

#include <locale.h>
#include <wctype.h>

#include "core/text.h"

namespace qv::package {
namespace {

// Unicode classification of glibc's C.UTF-8 locale, made once and never freed.
locale_t unicode_ctype() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

// Decodes one UTF-8 sequence at `i`; advances `i`. Invalid bytes give U+FFFD.
char32_t next_code_point(std::string_view s, size_t& i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  // The lead byte sets the length, and a continuation byte or an invalid lead gives 0. For
  // example, 0xC3 >> 5 is 0x6, giving length 2.
  int length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  // An invalid lead or a sequence cut off at the end consumes one byte and yields U+FFFD, which is
  // never kept.
  if (length == 0 || i + length > s.size()) {
    ++i;
    return 0xFFFD;
  }
  // The mask drops the length marker bits of the lead byte; for length 2, 0x7F >> 2 is 0x1F.
  char32_t cp = length == 1 ? c : c & (0x7F >> length);
  for (int k = 1; k < length; ++k) {
    const unsigned char b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i += length;
  return cp;
}

bool is_letter_or_digit(char32_t cp) {
  // ASCII is decided without the locale, so its result never depends on whether the locale could
  // be created.
  if (cp < 0x80) return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  const locale_t locale = unicode_ctype();
  return locale != static_cast<locale_t>(0) && cp != 0xFFFD && iswalnum_l(static_cast<wint_t>(cp), locale);
}

std::string keep(std::string_view name, bool keep_blanks) {
  std::string out;
  for (size_t i = 0; i < name.size();) {
    const char32_t cp = next_code_point(name, i);
    if (is_letter_or_digit(cp) || cp == '-' || cp == '_' || (keep_blanks && cp == ' ')) append_utf8(out, cp);
  }
  return out;
}

}  // namespace

std::string safe_pipeline_name(std::string_view name, const std::string& pipeline_id) {
  std::string out = keep(name, true);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out.empty() ? pipeline_id : out;
}

std::string safe_path_component(std::string_view name, const std::string& fallback) {
  std::string out = keep(name, false);
  return out.empty() ? fallback : out;
}

std::string mapping_function_extension(std::string_view type) {
  const std::string t = to_lower(trim(type));
  if (t == "kotlin") return ".kt";
  if (t == "python") return ".py";
  if (t == "javascript") return ".js";
  if (t == "ruby") return ".rb";
  // Any other or empty type falls back to ".java".
  return ".java";
}

std::string pipeline_backup_name(const std::string& safe_name, const std::string& pipeline_id,
                                 const std::string& timestamp, const std::string& extension) {
  return "backup_" + safe_name + "_" + pipeline_id + "_" + timestamp + extension;
}

}  // namespace qv::package
