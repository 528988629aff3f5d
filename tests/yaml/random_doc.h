// Random documents for the YAML property tests: nested maps and lists of
// text made from awkward pieces (indicators, quotes, line breaks, unicode,
// words that read as other types), numbers, booleans and nulls.
#pragma once
#include <cmath>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/text.h"

namespace qv::test {

// All randomness comes from one mt19937 seeded in the constructor, so the same seed and the same
// call order give the same documents with the same standard library.
class RandomDoc {
 public:
  explicit RandomDoc(uint32_t seed) : rng_(seed) {}

  // One document in eight is any value, possibly a bare scalar; the rest are maps.
  Json document() { return rng_() % 8 == 0 ? value(0) : map(0); }

  std::string text() {
    static const std::vector<std::string> pieces = {
        "a", "Z", "id", "ORDERS", "name", "x_1", "0", "7", "42", "-", "?", ":", ": ", " :", "#", " #",
        " ", " ", "  ", "\n", "\n\n", "'", "\"", "\\", ",", "[", "]", "{", "}", "&", "*", "!", "|",
        ">", "%", "@", "`", "~", "é", "中文", "Ω", "😀", "𝄞", "\t", "\r", "\x01", "\x1b", "\x7f",
        "\xc2\x85", "\xc2\xa0", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xef\xbb\xbf", "\xef\xbf\xbe",
        "yes", "No", "on", "OFF", "null", "~", "true", "y", "n", "1.5", "1e5", "1.0e+5", "0x1F",
        "017", "08", "1:30", "1_000", ".inf", "-.nan", "2024-01-31", "<<", "=", "---", "...",
        "- ", "? ", "word", "longerwordwithoutspaces", "SELECT * FROM t WHERE a = 'x'"};
    std::string s;
    int n = static_cast<int>(rng_() % 8);
    // One text in ten is long, 20 to 79 pieces; otherwise it has 0 to 7 pieces, so empty text can
    // occur.
    if (rng_() % 10 == 0) n = 20 + static_cast<int>(rng_() % 60);  // long, folds
    for (int i = 0; i < n; ++i) s += pieces[rng_() % pieces.size()];
    return s;
  }

  // Text of single characters drawn from the edges of the printable
  // ranges (controls, C1, BOM, non-characters, beyond the BMP, separators)
  // mixed with indicators, quotes, spaces and anything below U+3000.
  std::string odd_text() {
    static const char32_t edges[] = {0, 1, 9, 10, 13, 0x1f, 0x20, 0x7f, 0x80, 0x84, 0x86, 0x9f, 0xa0,
                                     0xd7ff, 0xe000, 0xfeff, 0xfffd, 0xfffe, 0xffff, 0x10000, 0x10fffe,
                                     0x10ffff, 0x2028, 0x2029, '\'', '"', '\\', ':', '#', '-', '?', ' ',
                                     ' ', ' ', 'a', 'b', '1', '.'};
    std::string s;
    int n = static_cast<int>(rng_() % 12);
    if (rng_() % 8 == 0) n = 60 + static_cast<int>(rng_() % 80);
    for (int k = 0; k < n; ++k) {
      // Two draws in three take an edge character, and the rest take any code point below 0x3000.
      char32_t cp = rng_() % 3 ? edges[rng_() % std::size(edges)] : static_cast<char32_t>(rng_() % 0x3000);
      // Code points from 0xD800 to 0xDFFF cannot be encoded as UTF-8, so they and 0x85 become 'x'
      // before encoding.
      if ((cp >= 0xD800 && cp <= 0xDFFF) || cp == 0x85) cp = 'x';
      qv::append_utf8(s, cp);
    }
    return s;
  }

  Json scalar() {
    switch (rng_() % 10) {
      case 0: return nullptr;
      case 1: return rng_() % 2 == 0;
      // Shifts one 32-bit draw to cover the signed 32-bit range. Case 3 joins two draws into a
      // 64-bit value, which may come out negative.
      case 2: return static_cast<int64_t>(rng_()) - (1LL << 31);
      case 3: return static_cast<int64_t>((static_cast<uint64_t>(rng_()) << 32) | rng_());
      case 4: {
        // A mantissa in [-10, 10) is scaled by 10^-30 up to 10^29, giving both tiny and huge
        // doubles.
        double mant = std::uniform_real_distribution<double>(-10, 10)(rng_);
        int exp = static_cast<int>(rng_() % 60) - 30;
        return mant * std::pow(10.0, exp);
      }
      // Gives multiples of 1/8 from -125 to 124.875, all exact in binary.
      case 5: return static_cast<double>(static_cast<int>(rng_() % 2000) - 1000) / 8;
      default: return text();
    }
  }

 private:

  // Nesting stops at depth 5; below that, one draw in ten each opens a map or a list. For r == 2,
  // one time in four gives an empty object or array, and otherwise a scalar.
  Json value(int depth) {
    int r = static_cast<int>(rng_() % 10);
    if (depth < 5 && r == 0) return map(depth + 1);
    if (depth < 5 && r == 1) return list(depth + 1);
    if (r == 2 && rng_() % 4 == 0) return rng_() % 2 ? Json::object() : Json::array();
    return scalar();
  }
  Json map(int depth) {
    Json m = Json::object();
    int n = 1 + static_cast<int>(rng_() % 5);
    for (int i = 0; i < n; ++i) {
      std::string k = text();
      // One key in fifteen gets a prefix of 120 to 139 'k' characters. A duplicate key overwrites
      // the earlier one, so a map may end up with fewer than n entries.
      if (rng_() % 15 == 0) k = std::string(120 + rng_() % 20, 'k') + k;
      m[k] = value(depth);
    }
    return m;
  }
  Json list(int depth) {
    Json l = Json::array();
    int n = 1 + static_cast<int>(rng_() % 4);
    for (int i = 0; i < n; ++i) l.push_back(value(depth));
    return l;
  }

  std::mt19937 rng_;
};

}  // namespace qv::test
