/*
 * Cleans an XML export as a stream. An encoding is chosen from a byte-order mark or the
 * declaration. A Decoder turns each chunk into UTF-8, and ReferenceCleaner turns forbidden control
 * characters and numeric references into spaces before the sink receives the text. Both stages
 * hold back an incomplete character or reference between chunks, so feed accepts any split of the
 * input and finish must follow the last piece. The decoder is UTF-8-specific, a 256-entry table
 * for stateless single-byte encodings, or iconv for the rest. sanitize_xml_file runs the whole
 * file through this and writes the result back in the file's own encoding.
 */
#include "dbmoto/xml_cleaning.h"

#include <iconv.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <memory>

#include "core/errors.h"
#include "core/text.h"

namespace qv::dbmoto {
namespace {

// clean_xml_file reads 1 MiB at a time and stops once a read returns less than this.
constexpr std::size_t kReadChunk = 1 << 20;
constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// Spellings that other tools accept but the system's converter does not know.
struct EncodingAlias {
  const char* spelling;
  const char* name;
};
// Matched against squeeze() of the given name, so each spelling here is lower case without
// separators; "Latin-1" squeezes to "latin1" and resolves to ISO-8859-1.
constexpr EncodingAlias kEncodingAliases[] = {
    {"utf8", "UTF-8"},          {"u8", "UTF-8"},           {"utf", "UTF-8"},
    {"latin1", "ISO-8859-1"},   {"l1", "ISO-8859-1"},      {"latin", "ISO-8859-1"},
    {"iso88591", "ISO-8859-1"}, {"8859", "ISO-8859-1"},    {"cp819", "ISO-8859-1"},
    {"latin9", "ISO-8859-15"},  {"l9", "ISO-8859-15"},     {"iso885915", "ISO-8859-15"},
    {"latin2", "ISO-8859-2"},   {"l2", "ISO-8859-2"},      {"windows1252", "WINDOWS-1252"},
    {"cp1252", "WINDOWS-1252"}, {"usascii", "ASCII"},      {"ascii", "ASCII"},
    {"utf16", "UTF-16"},        {"utf16le", "UTF-16LE"},   {"utf16be", "UTF-16BE"},
    {"utf32", "UTF-32"},        {"utf32le", "UTF-32LE"},   {"utf32be", "UTF-32BE"},
    {"sjis", "SHIFT_JIS"},      {"shiftjis", "SHIFT_JIS"}, {"eucjp", "EUC-JP"},
    {"ebcdiccpus", "IBM037"},   {"cp037", "IBM037"},       {"ibm037", "IBM037"},
};

// Probes iconv by opening a conversion from `name` into UTF-8; the descriptor is closed at once.
bool iconv_knows(const std::string& name) {
  iconv_t cd = iconv_open("UTF-8", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(cd);
  return true;
}

// Lower case without "-", "_" and spaces: "Latin-1", "latin_1" and "LATIN1"
// all become "latin1".
std::string squeeze(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '-' || c == '_' || c == ' ') continue;
    // Only ASCII letters are folded; other bytes, non-ASCII ones included, pass unchanged.
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return out;
}

// Only names that squeeze to "utf8" count, such as "UTF-8" or "utf_8"; the alias "u8" does not.
bool is_utf8_name(const std::string& name) { return squeeze(name) == "utf8"; }

// Whether text written in this encoding can hold U+FFFD.
bool can_hold_replacement(const std::string& encoding) {
  // UTF-8 is answered without iconv; otherwise the three bytes of U+FFFD are converted, and any
  // failure, an unknown encoding included, counts as no.
  if (is_utf8_name(encoding)) return true;
  iconv_t cd = iconv_open(encoding.c_str(), "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  char in_buf[3] = {'\xEF', '\xBF', '\xBD'};
  char out_buf[16];
  char* in = in_buf;
  std::size_t in_left = sizeof in_buf;
  char* out = out_buf;
  std::size_t out_left = sizeof out_buf;
  bool ok = iconv(cd, &in, &in_left, &out, &out_left) != static_cast<std::size_t>(-1);
  iconv_close(cd);
  return ok;
}

// ---------------------------------------------------------------------------
// Decoding into UTF-8.

// Length of the UTF-8 sequence a lead byte starts, 0 for a byte that cannot
// start one.
int utf8_sequence_length(unsigned char lead) {
  // For example, 0x41 gives 1, 0xC3 gives 2 and 0xE2 gives 3, while continuation bytes 0x80 to
  // 0xBF, 0xC0, 0xC1 and 0xF5 to 0xFF give 0.
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether `byte` may follow at position `pos` (1-based) of a sequence that
// starts with `lead` (excludes overlong forms, surrogates and values past
// U+10FFFF).
bool valid_continuation(unsigned char lead, int pos, unsigned char byte) {
  // Only the byte right after the lead has lead-dependent limits; every later byte just has to be
  // a continuation byte.
  if (pos == 1) {
    if (lead == 0xE0) return byte >= 0xA0 && byte <= 0xBF;
    if (lead == 0xED) return byte >= 0x80 && byte <= 0x9F;
    if (lead == 0xF0) return byte >= 0x90 && byte <= 0xBF;
    if (lead == 0xF4) return byte >= 0x80 && byte <= 0x8F;
  }
  return byte >= 0x80 && byte <= 0xBF;
}

// Each decoder may receive the input split anywhere between decode calls and keeps an unfinished
// character until the next call.
class Decoder {
 public:
  virtual ~Decoder() = default;
  // Appends the UTF-8 text of `bytes` to `out`; may hold back an incomplete
  // character until the next call.
  virtual void decode(std::string_view bytes, std::string& out) = 0;
  // Emits what is still held back, turning an incomplete final character into a replacement.
  virtual void finish(std::string& out) = 0;
};

class Utf8Decoder : public Decoder {
 public:
  void decode(std::string_view bytes, std::string& out) override {
    // A held partial sequence is joined with the new piece so a character split across reads still
    // decodes; the copy is made only when something is held.
    if (!held_.empty()) {
      std::string joined = held_;
      joined.append(bytes);
      held_.clear();
      run(joined, out, false);
    } else {
      run(bytes, out, false);
    }
  }
  void finish(std::string& out) override {
    // Runs the held bytes with at_end set, so a truncated last sequence becomes one replacement
    // instead of being held again.
    std::string rest;
    rest.swap(held_);
    run(rest, out, true);
  }

 private:
  void run(std::string_view s, std::string& out, bool at_end) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
      // ASCII runs, most of XML markup, are copied with a single append.
      std::size_t start = i;
      while (i < n && static_cast<unsigned char>(s[i]) < 0x80) ++i;
      out.append(s.data() + start, i - start);
      if (i >= n) break;
      unsigned char lead = static_cast<unsigned char>(s[i]);
      int len = utf8_sequence_length(lead);
      // A byte that cannot start a sequence is replaced on its own, and decoding resumes with the
      // next byte.
      if (len == 0) {
        out += kReplacementUtf8;
        ++i;
        continue;
      }
      // `have` counts the lead plus the valid continuation bytes after it, stopping at the end of
      // the piece or at the first byte that cannot follow.
      int have = 1;
      while (have < len && i + have < n &&
             valid_continuation(lead, have, static_cast<unsigned char>(s[i + have]))) {
        ++have;
      }
      if (have == len) {
        out.append(s.data() + i, len);
        i += len;
      } else if (i + have >= n && !at_end) {
        held_.assign(s.data() + i, n - i);  // may complete in the next piece
        return;
      } else {
        out += kReplacementUtf8;  // the longest valid start counts as one
        // Resumes at the byte that broke the sequence so it is read again as a possible lead: 0xE2
        // followed by 'A' gives one replacement, then 'A'.
        i += have;
      }
    }
  }

  std::string held_;
};

// Input is appended to held_ and converted as far as iconv can go; the unconverted tail stays in
// held_ for the next call.
class IconvDecoder : public Decoder {
 public:
  IconvDecoder(const std::string& encoding, std::string replacement)
      : replacement_(std::move(replacement)), unit_(code_unit_size(encoding)) {
    cd_ = iconv_open("UTF-8", encoding.c_str());
    // An encoding iconv does not know ends the construction with qv::Error.
    if (cd_ == reinterpret_cast<iconv_t>(-1)) throw Error("Unknown encoding: " + encoding);
  }
  ~IconvDecoder() override { iconv_close(cd_); }

  void decode(std::string_view bytes, std::string& out) override {
    held_.append(bytes);
    run(out, false);
  }
  void finish(std::string& out) override { run(out, true); }

 private:
  void run(std::string& out, bool at_end) {
    // held_ is not touched inside the loop, so these pointers into it stay valid until the erase
    // below.
    char* in = held_.data();
    std::size_t in_left = held_.size();
    char buf[1 << 14];
    while (in_left > 0) {
      char* o = buf;
      std::size_t o_left = sizeof buf;
      std::size_t rc = iconv(cd_, &in, &in_left, &o, &o_left);
      out.append(buf, o - buf);
      // Success means iconv took all the input, so in_left is 0 and the loop ends.
      if (rc != static_cast<std::size_t>(-1)) continue;
      // E2BIG only means the 16 KiB buffer filled; it has been appended, so conversion goes on
      // with a fresh one.
      if (errno == E2BIG) continue;
      if (errno == EINVAL && !at_end) break;  // incomplete character: wait for more
      // Skip one code unit (or what is left of one at the end).
      std::size_t skip = std::min(unit_, in_left);
      // Reached for EILSEQ, or for EINVAL at the end: a UTF-16 file ending with one stray byte
      // gets min(2, 1) = 1 byte skipped and one replacement.
      out += replacement_;
      in += skip;
      in_left -= skip;
    }
    // Drops the consumed prefix and keeps the in_left bytes iconv did not take, such as an
    // incomplete character waiting for more.
    held_.erase(0, held_.size() - in_left);
  }

  // Width skipped on a decoding error, by squeezed-name prefix: "UTF-16LE" gives 2, "UCS-4" gives
  // 4, any other name 1.
  static std::size_t code_unit_size(const std::string& encoding) {
    std::string s = squeeze(encoding);
    if (s.rfind("utf16", 0) == 0 || s.rfind("ucs2", 0) == 0) return 2;
    if (s.rfind("utf32", 0) == 0 || s.rfind("ucs4", 0) == 0) return 4;
    return 1;
  }

  iconv_t cd_;
  std::string replacement_;
  std::size_t unit_;
  std::string held_;
};

// Single-byte encodings (windows-1252, latin-1, EBCDIC code pages...) are
// decoded through a table of the 256 byte values built once with iconv.
class ByteTableDecoder : public Decoder {
 public:
  // nullptr when the encoding is not a stateless single-byte one.
  static std::unique_ptr<ByteTableDecoder> make(const std::string& encoding, const std::string& replacement) {
    iconv_t cd = iconv_open("UTF-8", encoding.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
    // Built with new because the constructor is private.
    auto decoder = std::unique_ptr<ByteTableDecoder>(new ByteTableDecoder);
    bool single_byte = true;
    // Each of the 256 bytes is converted alone from the initial state; the loop stops as soon as
    // the encoding proves not to be single-byte.
    for (int b = 0; b < 256 && single_byte; ++b) {
      iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
      char in_buf[1] = {static_cast<char>(b)};
      char out_buf[8];
      char* in = in_buf;
      std::size_t in_left = 1;
      char* out = out_buf;
      std::size_t out_left = sizeof out_buf;
      std::size_t rc = iconv(cd, &in, &in_left, &out, &out_left);
      // A byte with no character (EILSEQ) still gets a table entry, the replacement.
      if (rc == static_cast<std::size_t>(-1)) {
        if (errno != EILSEQ) single_byte = false;  // a lead byte of a longer sequence
        decoder->set(b, replacement);
      } else if (out == out_buf) {
        single_byte = false;  // a shift byte or similar: the encoding keeps state
      } else {
        decoder->set(b, std::string_view(out_buf, out - out_buf));
      }
    }
    iconv_close(cd);
    // Encodings refused here, multi-byte or stateful ones among them, are left to IconvDecoder.
    if (!single_byte) return nullptr;
    return decoder;
  }

  void decode(std::string_view bytes, std::string& out) override {
    // Grows the output once for the worst case, writes through a raw pointer and trims to what was
    // written.
    std::size_t at = out.size();
    out.resize(at + bytes.size() * 4);  // at most four bytes of UTF-8 per byte
    char* p = out.data() + at;
    for (char c : bytes) {
      const Entry& e = table_[static_cast<unsigned char>(c)];
      p[0] = e.text[0];
      if (e.length > 1) std::memcpy(p + 1, e.text + 1, e.length - 1);
      p += e.length;
    }
    out.resize(p - out.data());
  }
  // Every byte decodes on its own, so nothing is ever held back.
  void finish(std::string&) override {}

 private:
  struct Entry {
    // The UTF-8 bytes of one source byte, with their count.
    char text[4] = {0, 0, 0, 0};
    std::size_t length = 0;
  };
  ByteTableDecoder() = default;
  void set(int byte, std::string_view text) {
    Entry& e = table_[byte];
    e.length = std::min<std::size_t>(text.size(), 4);
    std::memcpy(e.text, text.data(), e.length);
  }
  Entry table_[256];
};

// ---------------------------------------------------------------------------
// Replacing control characters and forbidden numeric references.

class ReferenceCleaner {
 public:
  // Copies runs of plain bytes straight through while in Text state and drives the state machine
  // byte by byte otherwise; a reference split between calls waits in pending_.
  void feed(std::string_view s, std::string& out) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
      if (state_ == State::Text) {
        std::size_t start = i;
        while (i < n && plain(static_cast<unsigned char>(s[i]))) ++i;
        out.append(s.data() + start, i - start);
        if (i >= n) break;
      }
      step(s[i], out);
      ++i;
    }
  }
  void finish(std::string& out) { flush(out); }

 private:
  // Text is ordinary text, Amp follows '&', Hash follows "&#", HexMark follows "&#x", and Decimal
  // and Hex are reading digits.
  enum class State { Text, Amp, Hash, HexMark, Decimal, Hex };

  // Bytes from 0x80 up count as plain, so multi-byte UTF-8 passes untouched; only '&' and C0
  // controls other than tab, LF and CR leave the fast path.
  static bool plain(unsigned char c) {
    return c != '&' && (c >= 0x20 || c == '\t' || c == '\n' || c == '\r');
  }
  static bool digit(char c) { return c >= '0' && c <= '9'; }
  static int hex_digit(char c) {
    if (digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  void flush(std::string& out) {
    out += pending_;
    pending_.clear();
    state_ = State::Text;
  }
  // For "&#x110000;" the value reaches 0x110000, and later digits leave it unchanged; one step
  // multiplies by at most 16, so 64 bits never overflow.
  void accumulate(char c, int base, int d) {
    pending_ += c;
    if (value_ <= 0x10FFFF) value_ = value_ * base + d;  // past that it stays out of range
  }

  void step(char c, std::string& out) {
    switch (state_) {
      case State::Text:
        if (c == '&') {
          pending_ = "&";
          state_ = State::Amp;
        } else {
          out += plain(static_cast<unsigned char>(c)) ? c : ' ';  // control characters become spaces
        }
        return;
      case State::Amp:
        if (c == '#') {
          pending_ += c;
          state_ = State::Hash;
          return;
        }
        // Named references such as "&amp;" are not examined: the '&' is written and the rest is
        // read as text.
        break;
      case State::Hash:
        // Only a lower-case 'x' starts a hexadecimal reference, so "&#X41;" passes through as
        // plain text.
        if (c == 'x') {
          pending_ += c;
          state_ = State::HexMark;
          return;
        }
        if (digit(c)) {
          value_ = 0;
          accumulate(c, 10, c - '0');
          state_ = State::Decimal;
          return;
        }
        break;
      case State::HexMark:
        if (hex_digit(c) >= 0) {
          value_ = 0;
          accumulate(c, 16, hex_digit(c));
          state_ = State::Hex;
          return;
        }
        break;
      case State::Decimal:
        if (digit(c)) {
          accumulate(c, 10, c - '0');
          return;
        }
        if (c == ';') {
          finish_reference(out);
          return;
        }
        break;
      case State::Hex:
        if (hex_digit(c) >= 0) {
          accumulate(c, 16, hex_digit(c));
          return;
        }
        if (c == ';') {
          finish_reference(out);
          return;
        }
        break;
    }
    // Not a reference after all: keep what was held and read `c` afresh.
    flush(out);
    // Recurses at most once, since after flush the state is Text and that case always returns.
    step(c, out);
  }

  void finish_reference(std::string& out) {
    // "&#65;" is kept as written, while "&#0;", "&#xD800;" or "&#x110000;" each become a single
    // space.
    if (is_xml_char(value_)) {
      out += pending_;
      out += ';';
    } else {
      out += ' ';
    }
    pending_.clear();
    state_ = State::Text;
  }

  State state_ = State::Text;
  // What has been read of a possible reference, written out unchanged if it turns out not to be
  // one.
  std::string pending_;
  std::uint64_t value_ = 0;
};

// Returns the mark's bytes for the caller to skip and sets *encoding, which stays untouched when
// nothing matches. UTF-32LE is tested before UTF-16LE because its mark starts with the UTF-16LE
// one. "<?" in UTF-16 without a mark is recognised by its zero bytes, but an empty view is
// returned because those bytes are content.
std::string_view byte_order_mark(std::string_view head, std::string* encoding) {
  auto starts = [&](std::string_view p) { return head.substr(0, p.size()) == p; };
  using namespace std::string_view_literals;
  if (starts("\xEF\xBB\xBF"sv)) { *encoding = "UTF-8"; return head.substr(0, 3); }
  if (starts("\xFF\xFE\x00\x00"sv)) { *encoding = "UTF-32LE"; return head.substr(0, 4); }
  if (starts("\x00\x00\xFE\xFF"sv)) { *encoding = "UTF-32BE"; return head.substr(0, 4); }
  if (starts("\xFF\xFE"sv)) { *encoding = "UTF-16LE"; return head.substr(0, 2); }
  if (starts("\xFE\xFF"sv)) { *encoding = "UTF-16BE"; return head.substr(0, 2); }
  if (starts("<\0?\0"sv)) { *encoding = "UTF-16LE"; return {}; }
  if (starts("\0<\0?"sv)) { *encoding = "UTF-16BE"; return {}; }
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------

std::optional<std::string> declared_encoding(std::string_view head) {
  // A name is letters, digits, '_' and '-' between quotes, and the opening and closing quote may
  // be of either kind.
  head = head.substr(0, 200);
  std::size_t pos = 0;
  while ((pos = head.find("encoding", pos)) != std::string_view::npos) {
    std::size_t i = pos + 8;
    // pos moves past "encoding" before the checks, so a failed match such as "encodingX" resumes
    // the search after it.
    pos = i;
    while (i < head.size() && (head[i] == ' ' || head[i] == '\t')) ++i;
    if (i >= head.size() || head[i] != '=') continue;
    ++i;
    while (i < head.size() && (head[i] == ' ' || head[i] == '\t')) ++i;
    if (i >= head.size() || (head[i] != '"' && head[i] != '\'')) continue;
    std::size_t start = ++i;
    while (i < head.size() && (std::isalnum(static_cast<unsigned char>(head[i])) || head[i] == '_' ||
                               head[i] == '-')) {
      ++i;
    }
    // A name cut off by the 200-byte limit, or followed by something other than a quote, is
    // rejected and the search goes on.
    if (i > start && i < head.size() && (head[i] == '"' || head[i] == '\'')) {
      return std::string(head.substr(start, i - start));
    }
  }
  return std::nullopt;
}

std::optional<std::string> resolve_encoding(std::string_view name) {
  if (name.empty()) return std::nullopt;
  std::string given(name);
  std::string squeezed = squeeze(name);
  // Nothing left once squeezed: iconv would read the empty name as the
  // locale's own encoding.
  if (squeezed.empty()) return std::nullopt;
  // Aliases are tried first, then iconv with the name as given, with '_' turned into '-', with '-'
  // turned into '_', and squeezed, until one is accepted.
  for (const auto& alias : kEncodingAliases) {
    if (squeezed == alias.spelling) return std::string(alias.name);
  }
  if (iconv_knows(given)) return given;
  std::string dashed = replace_all(given, "_", "-");
  if (iconv_knows(dashed)) return dashed;
  std::string underscored = replace_all(given, "-", "_");
  if (iconv_knows(underscored)) return underscored;
  if (iconv_knows(squeezed)) return squeezed;
  return std::nullopt;
}

std::string choose_encoding(std::string_view head) {
  std::string from_mark;
  // Only the encoding comes from the mark here; clean_xml_file strips the mark bytes. A declared
  // encoding iconv cannot resolve falls back to UTF-8 instead of failing.
  byte_order_mark(head, &from_mark);
  if (!from_mark.empty()) return from_mark;
  if (auto declared = declared_encoding(head)) {
    if (auto known = resolve_encoding(*declared)) return *known;
  }
  return "UTF-8";
}

bool is_xml_char(std::uint64_t cp) {
  // Excludes C0 controls other than tab, LF and CR, the surrogates D800 to DFFF, FFFE and FFFF,
  // and everything past 10FFFF.
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// decoded and cleaned are scratch buffers reused, and cleared, on every pass.
struct XmlTextCleaner::Impl {
  std::unique_ptr<Decoder> decoder;
  ReferenceCleaner cleaner;
  Sink sink;
  std::string decoded;
  std::string cleaned;

  // At the end the decoder's tail is flushed first so it still goes through the cleaner, then the
  // cleaner's pending reference; the sink never gets empty text.
  void pass(bool at_end) {
    if (at_end) decoder->finish(decoded);
    cleaner.feed(decoded, cleaned);
    decoded.clear();
    if (at_end) cleaner.finish(cleaned);
    if (!cleaned.empty()) sink(cleaned);
    cleaned.clear();
  }
};

XmlTextCleaner::XmlTextCleaner(const std::string& encoding, Sink sink) : impl_(new Impl) {
  impl_->sink = std::move(sink);
  // UTF-8 has its own decoder; for other encodings the byte table is tried first and iconv is used
  // only when the encoding is not a stateless single-byte one.
  if (is_utf8_name(encoding)) {
    impl_->decoder = std::make_unique<Utf8Decoder>();
  } else {
    // Checked once per cleaner: ISO-8859-1 cannot hold U+FFFD, for example, so its bad bytes
    // become '?'.
    std::string replacement = can_hold_replacement(encoding) ? std::string(kReplacementUtf8) : "?";
    if (auto table = ByteTableDecoder::make(encoding, replacement)) {
      impl_->decoder = std::move(table);
    } else {
      impl_->decoder = std::make_unique<IconvDecoder>(encoding, replacement);
    }
  }
}

// Defined here, where Impl is complete, because the unique_ptr needs its full type to delete it.
XmlTextCleaner::~XmlTextCleaner() = default;

void XmlTextCleaner::feed(std::string_view bytes) {
  impl_->decoder->decode(bytes, impl_->decoded);
  impl_->pass(false);
}

void XmlTextCleaner::finish() { impl_->pass(true); }

void clean_xml_file(const std::string& path, const XmlTextCleaner::Sink& sink) {
  // fclose runs on every way out, the throws below included.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) throw Error("Cannot read XML file " + path + ": " + std::strerror(errno));
  std::string chunk(kReadChunk, '\0');
  std::size_t got = std::fread(chunk.data(), 1, chunk.size(), file.get());
  std::string_view first(chunk.data(), got);
  std::string bom_encoding;
  // The mark is looked for only in the first chunk and its bytes are skipped; choose_encoding
  // checks the same chunk, so a mark always decides the encoding.
  std::string_view bom = byte_order_mark(first, &bom_encoding);
  XmlTextCleaner cleaner(choose_encoding(first), sink);
  cleaner.feed(first.substr(bom.size()));
  // A short read means end of file or an error; a file whose size is an exact multiple of 1 MiB
  // ends with one extra read of zero bytes.
  while (got == chunk.size()) {
    got = std::fread(chunk.data(), 1, chunk.size(), file.get());
    cleaner.feed(std::string_view(chunk.data(), got));
  }
  // A read error throws before finish, so held-back text is not flushed; what the sink already
  // received stays with it.
  if (std::ferror(file.get())) throw Error("Cannot read XML file " + path);
  cleaner.finish();
}

std::optional<std::string> sanitize_xml_file(const std::string& xml_path) {
  struct stat st{};
  // A path that does not exist, is not a regular file or is empty gives nullopt, not an error.
  if (::stat(xml_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
    return std::nullopt;
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> probe(std::fopen(xml_path.c_str(), "rb"), &std::fclose);
  if (!probe) return std::nullopt;
  // The declaration is looked for only in the first 200 bytes, both here and in clean_xml_file, so
  // the two choose the same encoding.
  char head_buf[256];
  std::size_t head_len = std::fread(head_buf, 1, sizeof head_buf, probe.get());
  std::string encoding = choose_encoding(std::string_view(head_buf, head_len));
  probe.reset();

  std::string utf8;
  clean_xml_file(xml_path, [&](std::string_view piece) { utf8.append(piece); });
  // For UTF-8 the cleaned text is returned as it is, without the byte-order mark.
  if (is_utf8_name(encoding)) return utf8;

  // Back into the file's own encoding; characters it cannot hold become "?".
  iconv_t cd = iconv_open(encoding.c_str(), "UTF-8");
  // When iconv cannot write this encoding, the UTF-8 text is returned unconverted.
  if (cd == reinterpret_cast<iconv_t>(-1)) return utf8;
  std::string out;
  char* in = utf8.data();
  std::size_t in_left = utf8.size();
  char buf[1 << 14];
  while (in_left > 0) {
    char* o = buf;
    std::size_t o_left = sizeof buf;
    std::size_t rc = iconv(cd, &in, &in_left, &o, &o_left);
    out.append(buf, o - buf);
    if (rc != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    // Skip the whole UTF-8 character that cannot be written.
    int len = utf8_sequence_length(static_cast<unsigned char>(*in));
    // An invalid lead skips one byte; otherwise the whole sequence, capped at what is left.
    std::size_t skip = len == 0 ? 1 : std::min<std::size_t>(len, in_left);
    // The '?' is itself converted so it comes out in the target encoding's own bytes, two of them
    // in UTF-16 for example.
    char q[1] = {'?'};
    char* qi = q;
    std::size_t q_left = 1;
    char* qo = buf;
    std::size_t qo_left = sizeof buf;
    iconv(cd, &qi, &q_left, &qo, &qo_left);
    out.append(buf, qo - buf);
    in += skip;
    in_left -= skip;
  }
  iconv_close(cd);
  return out;
}

}  // namespace qv::dbmoto
