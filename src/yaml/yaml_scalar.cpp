// Hand-written matchers for the YAML 1.1 implicit types. Each matcher walks
// the text once; no regular expressions, since every scalar of a document
// passes through here when it is read and again when it is written.
#include "yaml/yaml_scalar.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace qv::yaml_detail {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A small cursor over the text.
struct Cursor {
  std::string_view s;
  size_t i = 0;
  bool done() const { return i >= s.size(); }
  // Past the end it returns '\0', so matchers can look one or two characters ahead without bounds
  // checks; because a '\0' in the text would look the same, eat() also tests done().
  char peek(size_t k = 0) const { return i + k < s.size() ? s[i + k] : '\0'; }
  bool eat(char c) {
    if (peek() == c && !done()) { ++i; return true; }
    return false;
  }
  void eat_sign() {
    if (peek() == '-' || peek() == '+') ++i;
  }
  // Consumes characters while pred holds; returns how many.
  template <class Pred>
  size_t eat_while(Pred pred) {
    size_t n = 0;
    while (!done() && pred(s[i])) { ++i; ++n; }
    return n;
  }
};

bool one_of(std::string_view s, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (s == w) return true;
  return false;
}

bool is_null(std::string_view s) { return one_of(s, {"", "~", "null", "Null", "NULL"}); }

bool is_true(std::string_view s) {
  return one_of(s, {"yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"});
}
bool is_false(std::string_view s) {
  return one_of(s, {"no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"});
}

// Underscores count as digits only after the first digit: the matchers test the first character on
// its own, so "_1" is never a number.
auto digit_or_us = [](char c) { return is_digit(c) || c == '_'; };

// (?::[0-5]?[0-9])+ — one or more base-60 groups.
bool eat_sexagesimal_groups(Cursor& c) {
  // Each group is one or two digits, two only when the first is 0-5. For ":75" only "7" is taken
  // and "5" is left over, so the caller's end-of-text test fails. A colon not followed by a digit
  // is put back.
  size_t groups = 0;
  while (c.peek() == ':' && !c.done()) {
    size_t save = c.i;
    ++c.i;
    if (is_digit(c.peek()) && is_digit(c.peek(1)) && c.peek() <= '5') {
      c.i += 2;
    } else if (is_digit(c.peek())) {
      c.i += 1;
    } else {
      c.i = save;
      break;
    }
    ++groups;
  }
  return groups > 0;
}

// Matches the YAML 1.1 int forms after an optional sign: binary "0b", hex "0x" (lower-case
// prefixes only), octal with a leading 0, decimal, and base 60 such as "190:20:30". A prefix with
// no digits after it ("0x") is not an integer, and neither is "08".
bool is_int(std::string_view s) {
  if (s.empty()) return false;
  Cursor c{s};
  c.eat_sign();
  if (c.done()) return false;
  // 0b..., 0x..., 0[0-7_]+, 0
  if (c.peek() == '0') {
    if (c.peek(1) == 'b') {
      c.i += 2;
      return c.eat_while([](char ch) { return ch == '0' || ch == '1' || ch == '_'; }) > 0 && c.done();
    }
    if (c.peek(1) == 'x') {
      c.i += 2;
      return c.eat_while([](char ch) { return is_hex(ch) || ch == '_'; }) > 0 && c.done();
    }
    ++c.i;
    if (c.done()) return true;  // "0"
    return c.eat_while([](char ch) { return (ch >= '0' && ch <= '7') || ch == '_'; }) > 0 && c.done();
  }
  if (c.peek() < '1' || c.peek() > '9') return false;
  ++c.i;
  c.eat_while(digit_or_us);
  if (c.done()) return true;
  return eat_sexagesimal_groups(c) && c.done();
}

// Always returns true. An exponent without a sign or digits, as in "1.0e5", is left unconsumed, so
// it is the caller's done() test that rejects the whole text.
bool eat_exponent(Cursor& c) {
  // (?:[eE][-+][0-9]+)?
  if (c.peek() != 'e' && c.peek() != 'E') return true;
  size_t save = c.i;
  ++c.i;
  if (c.peek() != '-' && c.peek() != '+') { c.i = save; return true; }
  ++c.i;
  if (c.eat_while(is_digit) == 0) { c.i = save; return true; }
  return true;
}

// Tried in order: .nan (unsigned), .inf with an optional sign, the ".5" form with no sign, digits
// with a point, and base 60 with a required point such as "1:30.5". A bare "12" fails every
// branch, so plain_kind goes on to is_int. "-.5" matches no branch.
bool is_float(std::string_view s) {
  if (s.empty()) return false;
  if (one_of(s, {".nan", ".NaN", ".NAN"})) return true;
  {
    Cursor c{s};
    c.eat_sign();
    std::string_view rest = s.substr(c.i);
    if (one_of(rest, {".inf", ".Inf", ".INF"})) return true;
  }
  // \.[0-9][0-9_]*(?:[eE][-+][0-9]+)?   (no sign)
  if (s[0] == '.') {
    Cursor c{s, 1};
    if (!is_digit(c.peek())) return false;
    c.eat_while(digit_or_us);
    eat_exponent(c);
    return c.done();
  }
  Cursor c{s};
  c.eat_sign();
  if (!is_digit(c.peek()) || c.done()) return false;
  c.eat_while(digit_or_us);
  if (c.peek() == '.' && !c.done()) {
    // [-+]?[0-9][0-9_]*\.[0-9_]*(?:[eE][-+][0-9]+)?
    ++c.i;
    c.eat_while(digit_or_us);
    eat_exponent(c);
    return c.done();
  }
  // [-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\.[0-9_]*
  if (!eat_sexagesimal_groups(c)) return false;
  if (!c.eat('.')) return false;
  c.eat_while(digit_or_us);
  return c.done();
}

// Accepts a date such as "2001-12-14", with a two-digit month and day. It also accepts a date with
// a one- or two-digit month and day, followed by 'T', 't' or blanks, a time h:mm:ss, an optional
// fraction, optional blanks and an optional zone 'Z' or ±h[h][:mm]. "2001-12-14 21:59:43.10 -5"
// passes; "2001-1-5" fails because it has no time.
bool is_timestamp(std::string_view s) {
  Cursor c{s};
  // Takes up to max digits greedily and fails if fewer than min were found. It moves the shared
  // cursor even when it fails, which is why the cursor is reset to after_year.
  auto digits = [&](size_t min, size_t max) {
    size_t n = 0;
    while (n < max && is_digit(c.peek()) && !c.done()) { ++c.i; ++n; }
    return n >= min;
  };
  if (!digits(4, 4) || !c.eat('-')) return false;
  size_t after_year = c.i;
  // Date only: exactly two digits each.
  if (digits(2, 2) && c.eat('-') && digits(2, 2) && c.done()) return true;
  c.i = after_year;
  if (!digits(1, 2) || !c.eat('-') || !digits(1, 2)) return false;
  if (c.peek() == 'T' || c.peek() == 't') {
    ++c.i;
  } else if (c.eat_while([](char ch) { return ch == ' ' || ch == '\t'; }) == 0) {
    return false;
  }
  if (!digits(1, 2) || !c.eat(':') || !digits(2, 2) || !c.eat(':') || !digits(2, 2)) return false;
  if (c.eat('.')) c.eat_while(is_digit);
  if (c.done()) return true;
  c.eat_while([](char ch) { return ch == ' ' || ch == '\t'; });
  if (c.eat('Z')) return c.done();
  if (c.peek() != '-' && c.peek() != '+') return false;
  ++c.i;
  if (!digits(1, 2)) return false;
  if (c.eat(':')) {
    if (!digits(2, 2)) return false;
  }
  return c.done();
}

std::string without_underscores(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s)
    if (ch != '_') out.push_back(ch);
  return out;
}

// Accumulates digits of one base with overflow detection.
bool accumulate(std::string_view digits, unsigned base, uint64_t& value) {
  // Fails on empty input, on any character that is not a digit of the base (underscores included,
  // so callers strip them first), and when the value passes 2^64-1: sixteen hex F's fit, seventeen
  // do not.
  if (digits.empty()) return false;
  value = 0;
  for (char ch : digits) {
    unsigned d;
    if (is_digit(ch)) d = ch - '0';
    else if (ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
    else if (ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
    else return false;
    if (d >= base) return false;
    if (__builtin_mul_overflow(value, base, &value)) return false;
    if (__builtin_add_overflow(value, d, &value)) return false;
  }
  return true;
}

// A negative magnitude up to 2^63 becomes signed, with exactly 2^63 mapped to INT64_MIN because
// its positive form cannot be negated. A positive value above INT64_MAX is stored unsigned, so
// "18446744073709551615" still loads; a larger negative fails.
bool signed_result(bool negative, uint64_t magnitude, Json& out) {
  constexpr uint64_t max_pos = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (negative) {
    if (magnitude > max_pos + 1) return false;
    out = magnitude == max_pos + 1 ? std::numeric_limits<int64_t>::min()
                                   : -static_cast<int64_t>(magnitude);
    return true;
  }
  if (magnitude <= max_pos) out = static_cast<int64_t>(magnitude);
  else out = magnitude;
  return true;
}

// The whole text must be consumed. from_chars takes no leading '+', so callers remove the sign
// first.
bool parse_double(std::string_view s, double& out) {
  if (s.empty()) return false;
  auto res = std::from_chars(s.data(), s.data() + s.size(), out);
  if (res.ptr != s.data() + s.size()) return false;
  if (res.ec == std::errc::result_out_of_range) {
    // Overflow becomes infinity, underflow zero, as float() does.
    bool big = false;
    // The direction is read from the exponent: "1e400" becomes infinity and "1e-400" becomes zero.
    // Text with no exponent can only be too large.
    auto e = s.find_first_of("eE");
    if (e != std::string_view::npos) big = s[e + 1] != '-';
    else big = true;
    out = big ? std::numeric_limits<double>::infinity() : 0.0;
    return true;
  }
  return res.ec == std::errc();
}

}  // namespace

// Dispatches on the first character, so most texts are settled by one comparison. For digits and
// signs the float test runs first, then the int test, then the timestamp test: "1.5" is floating
// and "12" is integer, while "2001-12-14" fails both number tests on its '-' and becomes a
// timestamp.
PlainKind plain_kind(std::string_view s) {
  if (s.empty()) return PlainKind::null;
  // The longest word for null or a boolean is five letters.
  constexpr size_t kLongestWord = 5;
  switch (s[0]) {
    // Words starting with 'n' or 'N' can be null or one of the false words "no", "No", "NO", so
    // both lists are checked.
    case '~': case 'n': case 'N':
      if (s.size() > kLongestWord) return PlainKind::text;
      if (is_null(s)) return PlainKind::null;
      if (is_true(s) || is_false(s)) return PlainKind::boolean;
      return PlainKind::text;
    case 'y': case 'Y': case 't': case 'T': case 'f': case 'F': case 'o': case 'O':
      return s.size() <= kLongestWord && (is_true(s) || is_false(s)) ? PlainKind::boolean : PlainKind::text;
    case '<':
      return s == "<<" ? PlainKind::merge : PlainKind::text;
    case '=':
      return s == "=" ? PlainKind::value : PlainKind::text;
    case '-': case '+': case '.':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
      if (is_float(s)) return PlainKind::floating;
      if (is_int(s)) return PlainKind::integer;
      if (is_timestamp(s)) return PlainKind::timestamp;
      return PlainKind::text;
    default:
      return PlainKind::text;
  }
}

// Case-insensitive, unlike the plain matchers: a scalar tagged as bool with the text "tRuE" is
// accepted, while the same plain text stays text.
bool construct_bool(std::string_view s, Json& out) {
  std::string lower(s);
  for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (lower == "yes" || lower == "true" || lower == "on") { out = true; return true; }
  if (lower == "no" || lower == "false" || lower == "off") { out = false; return true; }
  return false;
}

bool construct_int(std::string_view text, Json& out) {
  // Underscores are removed first, so "1_000" gives 1000 and "0x_FF" gives 255.
  std::string v = without_underscores(text);
  std::string_view s = v;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  uint64_t magnitude = 0;
  // "0" is handled on its own because the octal branch would pass an empty digit string to
  // accumulate, which fails.
  if (s == "0") {
    magnitude = 0;
  } else if (s.substr(0, 2) == "0b") {
    if (!accumulate(s.substr(2), 2, magnitude)) return false;
  } else if (s.substr(0, 2) == "0x") {
    if (!accumulate(s.substr(2), 16, magnitude)) return false;
  } else if (s[0] == '0') {
    if (!accumulate(s.substr(1), 8, magnitude)) return false;
  } else if (s.find(':') != std::string_view::npos) {
    // Base 60: the groups are decimal numbers, the last one counts units.
    size_t start = 0;
    // Each group is added after the total is multiplied by 60, starting from 0: "190:20:30" gives
    // (190·60+20)·60+30 = 685230.
    while (true) {
      size_t colon = s.find(':', start);
      uint64_t group = 0;
      if (!accumulate(s.substr(start, colon == std::string_view::npos ? colon : colon - start), 10, group))
        return false;
      if (__builtin_mul_overflow(magnitude, 60u, &magnitude)) return false;
      if (__builtin_add_overflow(magnitude, group, &magnitude)) return false;
      if (colon == std::string_view::npos) break;
      start = colon + 1;
    }
  } else {
    if (!accumulate(s, 10, magnitude)) return false;
  }
  return signed_result(negative, magnitude, out);
}

// Lower-casing lets ".Inf", ".NAN" and "1E5" through. A sign scales infinity but is dropped for
// NaN. Because tagged floats rely only on parse_double, "1e5" is accepted here even though the
// plain matcher leaves it as text.
bool construct_float(std::string_view text, Json& out) {
  std::string v = without_underscores(text);
  for (auto& ch : v) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  std::string_view s = v;
  double sign = 1.0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    if (s[0] == '-') sign = -1.0;
    s.remove_prefix(1);
  }
  if (s == ".inf") { out = sign * std::numeric_limits<double>::infinity(); return true; }
  if (s == ".nan") { out = std::numeric_limits<double>::quiet_NaN(); return true; }
  if (s.find(':') != std::string_view::npos) {
    // Sum from the last group up, as the reference readers do, so that the
    // rounding of the result is the same.
    std::vector<double> groups;
    size_t start = 0;
    while (true) {
      size_t colon = s.find(':', start);
      double group = 0.0;
      if (!parse_double(s.substr(start, colon == std::string_view::npos ? colon : colon - start), group))
        return false;
      groups.push_back(group);
      if (colon == std::string_view::npos) break;
      start = colon + 1;
    }
    // With groups [1, 30.5] from "1:30.5", the sum is 30.5 + 1·60 = 90.5.
    double value = 0.0, base = 1.0;
    for (auto it = groups.rbegin(); it != groups.rend(); ++it) {
      value += *it * base;
      base *= 60.0;
    }
    out = sign * value;
    return true;
  }
  double value = 0.0;
  if (!parse_double(s, value)) return false;
  out = sign * value;
  return true;
}

// Integers and floats that the constructors refuse, such as a decimal beyond 2^64-1, fall through
// to the text. Timestamps, "<<", "=" and other text also come back as text.
Json plain_value(std::string_view s) {
  Json out;
  switch (plain_kind(s)) {
    case PlainKind::null:
      return Json();
    case PlainKind::boolean:
      return Json(is_true(s));
    case PlainKind::integer:
      if (construct_int(s, out)) return out;
      break;
    case PlainKind::floating:
      if (construct_float(s, out)) return out;
      break;
    default:
      break;
  }
  return Json(std::string(s));
}

}  // namespace qv::yaml_detail
