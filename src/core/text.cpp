/*
 * Implements the shared text helpers: JSON dumps, byte-wise ASCII case handling, splitting,
 * joining and replacing, UTF-8 and percent encoding, SHA-256, base64 and random identifiers
 * through OpenSSL, local time, environment access, whole-file reads and writes, and the program's
 * folders. The functions keep no shared state and can be called in any order. Several build on one
 * another: the prefix and suffix tests use equals_ci, and env_flag and installation_root use
 * get_env. File and base64 failures are thrown as qv::Error. Case changes go byte by byte through
 * <cctype>, so only single-byte letters change.
 */
#include "core/text.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/errors.h"
#include "core/json.h"

namespace qv {

std::string to_json_text(const Json& value) {
  // Indent -1 gives one line. ensure_ascii false keeps non-ASCII text as UTF-8 instead of escaping
  // it. The replace handler substitutes invalid UTF-8 rather than letting the dump throw.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string to_json_pretty(const Json& value) {
  // The same settings as to_json_text, but indented by 2 spaces, one member per line.
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

// Moves both ends inward past whitespace; an all-space or empty input gives an empty string.
std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

std::string to_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string to_upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool equals_ci(std::string_view a, std::string_view b) {
  // Different lengths can never match, so the check returns before comparing any bytes.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  // The length check keeps substr from cutting a shorter string: "ab" never starts with "abc".
  return s.size() >= prefix.size() && equals_ci(s.substr(0, prefix.size()), prefix);
}

bool ends_with_ci(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && equals_ci(s.substr(s.size() - suffix.size()), suffix);
}

bool contains_ci(std::string_view haystack, std::string_view needle) {
  // Both sides are lowered before searching, so each call copies the haystack. An empty needle
  // always matches, since find returns 0.
  return to_lower(haystack).find(to_lower(needle)) != std::string::npos;
}

// Every separator produces a field, so empty fields are kept: "a,,b" gives {"a", "", "b"}, "a,"
// gives {"a", ""}, and "" gives {""}.
std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    // Separators go only between parts; no parts give "" and one part comes back alone.
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  // An empty pattern would match at every position and the loop would never advance, so the text
  // is returned unchanged.
  if (from.empty()) return s;
  size_t pos = s.find(from);
  if (pos == std::string::npos) return s;
  // One pass into a new string: replacing in place would shift the rest of
  // the text at every match.
  std::string out;
  out.reserve(s.size());
  size_t start = 0;
  for (; pos != std::string::npos; pos = s.find(from, start)) {
    out.append(s, start, pos - start).append(to);
    start = pos + from.size();
  }
  out.append(s, start, std::string::npos);
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  // One to four bytes depending on the range, with the high bits of the first byte marking the
  // length. For example, U+00E9 gives 0xC3 0xA9.
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

static std::string percent_encode(std::string_view s, bool keep_slash) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    // Letters, digits and "-._~" pass through; every other byte, including each byte of a UTF-8
    // sequence, becomes %XX in upper-case hexadecimal. "a b/c" gives "a%20b%2Fc".
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || (keep_slash && c == '/')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string url_encode_segment(std::string_view s) { return percent_encode(s, false); }
std::string url_encode_query(std::string_view s) { return percent_encode(s, false); }

static std::string percent_decode(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // A "%" needs two hexadecimal digits after it to be decoded; otherwise it is copied as a
    // literal character.
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      // stoi cannot throw here, because both digits were checked with isxdigit.
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else if (plus_is_space && s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string url_decode(std::string_view s) { return percent_decode(s, false); }
std::string url_decode_query(std::string_view s) { return percent_decode(s, true); }

std::string sha256_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // len receives the digest size, 32 bytes for SHA-256, so the result is 64 lower-case hexadecimal
  // digits.
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

std::string base64_encode(std::string_view data) {
  // Every 3 input bytes, or a padded partial group, become 4 characters: 5 bytes give 8. The
  // string is then cut to the count EVP_EncodeBlock reports.
  std::string out(4 * ((data.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string base64_decode(std::string_view data) {
  std::string in;
  // Whitespace such as line breaks is dropped first, because EVP_DecodeBlock accepts only complete
  // 4-character groups.
  for (char c : data)
    if (!std::isspace(static_cast<unsigned char>(c))) in += c;
  if (in.size() % 4 != 0) throw Error("Invalid base64 data");
  std::string out(3 * in.size() / 4, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  if (n < 0) throw Error("Invalid base64 data");
  size_t pad = 0;
  if (!in.empty() && in.back() == '=') ++pad;
  if (in.size() > 1 && in[in.size() - 2] == '=') ++pad;
  // EVP_DecodeBlock counts padding as zero bytes, so each trailing "=" is removed from the length:
  // "QQ==" decodes to 3, less 2, leaving 1 byte.
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

std::string uuid4_hex() {
  unsigned char b[16];
  RAND_bytes(b, sizeof b);
  // Sets the version-4 nibble and the "10" variant bits that random UUIDs carry, leaving 122
  // random bits.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

std::string uuid4() {
  std::string h = uuid4_hex();
  // Splits the 32 digits into groups of 8, 4, 4, 4 and 12.
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

std::string local_time_text(const char* strftime_format) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  // localtime_r fills a local tm instead of sharing the static buffer that localtime uses.
  localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, strftime_format, &tm);
  return buf;
}

std::string local_timestamp() { return local_time_text("%Y%m%d_%H%M%S"); }

std::optional<std::string> get_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

void set_env(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }
void unset_env(const char* name) { ::unsetenv(name); }

bool env_flag(const char* name) {
  auto v = get_env(name);
  // Only "true" in any case turns the flag on; "1", "yes" or an unset variable give false.
  return v && equals_ci(*v, "true");
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("Cannot read file " + path);
  // One allocation of the file's size and one read; a stream copy through a
  // string buffer doubles the memory and the time on large documents.
  std::string content;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  in.seekg(0, std::ios::beg);
  if (size > 0) {
    content.resize(static_cast<size_t>(size));
    in.read(content.data(), size);
    // Shrinks to the bytes actually read, in case the file became shorter after its size was
    // taken.
    content.resize(static_cast<size_t>(in.gcount()));
  }
  // Files whose size is not known in advance (pipes, /proc) are read to the end.
  if (size <= 0 || in.peek() != std::char_traits<char>::eof()) {
    // Clears the failbit left by a short read, so the loop below can keep reading.
    in.clear();
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) content.append(buffer, static_cast<size_t>(in.gcount()));
  }
  // Only bad() counts as failure; eof and fail are the normal end of the loop above.
  if (in.bad()) throw Error("Cannot read file " + path);
  return content;
}

void write_file(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw Error("Cannot write file " + path);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // The second check catches write errors that appear after the file opened.
  if (!out) throw Error("Cannot write file " + path);
}

std::string executable_dir() {
  std::error_code ec;
  // Uses the Linux link to the running binary. When it cannot be read, the current working
  // directory stands in.
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path().string();
  return p.parent_path().string();
}

std::string installation_root() {
  // A QUORVIA_HOME that is set but empty is ignored, the same as an unset one.
  if (auto v = get_env("QUORVIA_HOME"); v && !v->empty()) return *v;
  return executable_dir();
}

const char* py_bool(bool v) { return v ? "True" : "False"; }

std::string python_list(const std::vector<std::string>& items) {
  std::string out = "[";
  // Items are quoted but not escaped: {"a","b"} gives "['a', 'b']" and an empty list gives "[]".
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", '" : "'") + items[i] + "'";
  return out + "]";
}

}  // namespace qv
