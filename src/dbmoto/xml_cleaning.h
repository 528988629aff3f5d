// Cleaning of a metadata export before it is parsed: the text is decoded in
// its declared encoding (undecodable bytes replaced), control characters and
// numeric character references that XML 1.0 forbids become spaces. The file
// itself is never changed; the cleaned text is handed on in pieces.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qv::dbmoto {

// The encoding named by an `encoding="..."` (or '...') attribute within the
// first 200 bytes, or nullopt.
std::optional<std::string> declared_encoding(std::string_view head);

// The name under which the system's converter knows an encoding (with a few
// common spellings it lacks, such as "latin-1" or "utf_8"), or nullopt when
// the encoding is unknown.
std::optional<std::string> resolve_encoding(std::string_view name);

// The encoding a file is read in: a byte-order mark wins, then the declared
// encoding when known, else UTF-8. Returned as a converter name.
std::string choose_encoding(std::string_view head);

// True when the XML 1.0 character production allows the code point.
bool is_xml_char(std::uint64_t code_point);

// Streaming cleaner: bytes in the source encoding go in, cleaned UTF-8 comes
// out through the sink. Undecodable bytes become U+FFFD, or "?" for an
// encoding that cannot hold U+FFFD (what writing the text back in that
// encoding would leave).
class XmlTextCleaner {
 public:
  using Sink = std::function<void(std::string_view utf8)>;
  XmlTextCleaner(const std::string& encoding, Sink sink);
  ~XmlTextCleaner();
  XmlTextCleaner(const XmlTextCleaner&) = delete;
  XmlTextCleaner& operator=(const XmlTextCleaner&) = delete;

  void feed(std::string_view bytes);
  // Flushes what is held back (an incomplete character or reference).
  void finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Reads a file in pieces and hands its cleaned UTF-8 text to the sink (a
// byte-order mark is dropped). Throws qv::Error when the file cannot be read.
void clean_xml_file(const std::string& path, const XmlTextCleaner::Sink& sink);

// The cleaned text of a file in its own encoding, as a parser of that
// encoding would read it; nullopt for a path that is not a readable file or
// an empty file (nothing to clean).
std::optional<std::string> sanitize_xml_file(const std::string& xml_path);

}  // namespace qv::dbmoto
