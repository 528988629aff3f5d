// Fuzz target: cleaning a metadata export before it is parsed. The first
// bytes pick an encoding and where the text is cut into pieces. The cleaned
// text must be valid UTF-8 without control characters other than tab, line
// feed and carriage return, and the same whether fed whole or in pieces.
// The encoding found in the head of the text (as a file is read) must be
// one the converter knows and can clean with.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "dbmoto/xml_cleaning.h"

namespace {

const char* const kEncodings[] = {"UTF-8",    "WINDOWS-1252", "ISO-8859-1", "ISO-8859-15", "UTF-16LE", "UTF-16BE",
                                  "UTF-32LE", "SHIFT_JIS",    "EUC-JP",     "IBM037",      "ASCII",    "UTF-16"};

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "xml_cleaning_fuzz: %s\n", what);
  std::abort();
}

// Valid UTF-8 without control characters other than tab, line feed and
// carriage return (other characters XML forbids, such as U+FFFE, are left
// for the parser to refuse).
void check_clean(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
    if (len == 0 || i + len > s.size()) fail("not UTF-8");
    std::uint32_t cp = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
    for (std::size_t k = 1; k < len; ++k) {
      unsigned char c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) fail("not UTF-8");
      cp = (cp << 6) | (c & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) fail("overlong UTF-8");
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) fail("not a character");
    if (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') fail("a control character");
    i += len;
  }
}

std::string clean(const std::string& encoding, std::string_view text, const std::vector<std::size_t>& cuts) {
  std::string out;
  qv::dbmoto::XmlTextCleaner cleaner(encoding, [&](std::string_view piece) { out.append(piece); });
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    cleaner.feed(text.substr(at, cut - at));
    at = cut;
  }
  cleaner.feed(text.substr(at));
  cleaner.finish();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const char* encoding = in.PickValueInArray(kEncodings);
  std::vector<std::size_t> cuts;
  std::size_t pieces = in.ConsumeIntegralInRange<std::size_t>(0, 8);
  std::vector<std::uint8_t> positions = in.ConsumeBytes<std::uint8_t>(pieces);
  std::string text = in.ConsumeRemainingBytesAsString();
  std::size_t at = 0;
  for (std::uint8_t p : positions) {
    at = std::min(text.size(), at + p);
    cuts.push_back(at);
  }

  std::string chosen = qv::dbmoto::choose_encoding(text);
  if (!qv::dbmoto::resolve_encoding(chosen)) fail("the chosen encoding is unknown");

  for (const std::string& e : {std::string(encoding), chosen}) {
    std::string whole = clean(e, text, {});
    check_clean(whole);
    if (clean(e, text, cuts) != whole) fail("pieces clean differently from the whole");
  }
  return 0;
}
