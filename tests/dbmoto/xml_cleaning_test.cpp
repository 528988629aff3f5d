/*
 * Tests the XML text cleaner and the row reader built on it. The cleaner is checked on finding and
 * resolving a declared encoding, on replacing control characters and forbidden character
 * references, and on replacing bytes that cannot be decoded. The file-level sanitiser is checked
 * to return cleaned text in the file's own encoding. The local clean helper drives an
 * XmlTextCleaner by feeding bytes and then calling finish, and it collects every piece the cleaner
 * emits. Most cases run both whole and in small slices, which shows that the result does not
 * depend on where the input is split. read_rows is tested on accepted documents, on documents it
 * refuses with Error, and on damaged exports that must end one of those two ways.
 */
#include "dbmoto/xml_cleaning.h"

#include <gtest/gtest.h>

#include <string>

#include "core/errors.h"
#include "core/text.h"
#include "dbmoto/converter_test_support.h"
#include "dbmoto/xml_rows.h"

namespace qv::dbmoto {
namespace {

using testing::fixture;
using testing::ScratchDir;
using testing::slurp;
using testing::spit;

// A piece of 0 feeds the whole input at once; otherwise the input goes in slices of piece bytes,
// and substr clamps the last slice, so 10 bytes with piece 7 go in as 7 then 3. finish must follow
// the last feed so that bytes still held back, such as an unfinished sequence, are emitted.
std::string clean(const std::string& encoding, const std::string& bytes, std::size_t piece = 0) {
  std::string out;
  XmlTextCleaner cleaner(encoding, [&](std::string_view s) { out.append(s); });
  if (piece == 0) {
    cleaner.feed(bytes);
  } else {
    for (std::size_t i = 0; i < bytes.size(); i += piece) cleaner.feed(std::string_view(bytes).substr(i, piece));
  }
  cleaner.finish();
  return out;
}

TEST(XmlCleaning, FindsTheDeclaredEncoding) {
  EXPECT_EQ(declared_encoding("<?xml version=\"1.0\" encoding=\"windows-1252\"?><r/>"), "windows-1252");
  EXPECT_EQ(declared_encoding("<?xml version='1.0' encoding='latin_1'?><r/>"), "latin_1");
  EXPECT_EQ(declared_encoding("<?xml version='1.0'?><r/>"), std::nullopt);
  // The prolog and the opening tag take 24 bytes, so after 200 spaces the encoding attribute
  // starts at byte 224, beyond the part that is searched.
  std::string late = "<?xml version='1.0'?><r>" + std::string(200, ' ') + "encoding='latin-1'</r>";
  EXPECT_EQ(declared_encoding(late), std::nullopt);  // only the first 200 bytes count
}

TEST(XmlCleaning, ResolvesEncodingNamesWithCommonSpellings) {
  // The spellings differ in case, hyphen and underscore; the resolved name is upper-cased before
  // comparing, so its case does not matter.
  const std::pair<const char*, const char*> cases[] = {
      {"latin-1", "ISO-8859-1"}, {"Latin_1", "ISO-8859-1"},     {"utf_8", "UTF-8"},
      {"UTF8", "UTF-8"},         {"cp1252", "WINDOWS-1252"},    {"windows-1252", "WINDOWS-1252"},
      {"iso8859_15", "ISO-8859-15"}, {"US-ASCII", "ASCII"},
  };
  for (const auto& [given, expected] : cases) {
    auto resolved = resolve_encoding(given);
    ASSERT_TRUE(resolved.has_value()) << given;
    EXPECT_EQ(to_upper(*resolved), expected) << given;
  }
  // Names outside the pairs above still resolve.
  EXPECT_TRUE(resolve_encoding("ISO-8859-2").has_value());
  EXPECT_TRUE(resolve_encoding("shift_jis").has_value());
  // Names without a letter or digit are unknown: the system's converter
  // would take what is left (nothing) as the locale's own encoding.
  for (const char* unknown : {"no-such-encoding", "___", "-", "_-_"}) {
    EXPECT_EQ(resolve_encoding(unknown), std::nullopt) << unknown;
    // When the declared name cannot be resolved, choose_encoding falls back to UTF-8.
    EXPECT_EQ(choose_encoding(std::string("<?xml version='1.0' encoding='") + unknown + "'?>"), "UTF-8") << unknown;
  }
  // A leading UTF-8 byte-order mark wins over the declared encoding.
  EXPECT_EQ(choose_encoding("\xEF\xBB\xBF<?xml version='1.0' encoding='latin-1'?>"), "UTF-8");
}

TEST(XmlCleaning, ReplacesControlCharactersAndForbiddenReferences) {
  // Each forbidden reference becomes exactly one space, so the four forbidden references give four
  // spaces; &#1114112; is one past the highest code point. References to allowed characters,
  // references with leading zeros and malformed references are copied unchanged. A number too
  // large for any integer still counts as forbidden. In the mixed case, the lone & and the escaped
  // &amp;#1; stay, and the unterminated &#12 at the end of input is copied as it is.
  const std::pair<std::string, std::string> cases[] = {
      {"a&#x1F;b", "a b"},
      {"a&#0;b", "a b"},
      {"a&#x0;b", "a b"},
      {"&#x41;&#65;", "&#x41;&#65;"},
      {"&#X1F;", "&#X1F;"},  // upper-case X is left to the parser
      {std::string("a\x01" "b\x1F" "c", 5), "a b c"},
      {"tab\tline\ncr\r", "tab\tline\ncr\r"},
      {"&#xD800;&#xFFFE;&#xFFFF;&#1114112;", "    "},
      {"&#x10FFFF;&#xE000;&#9;", "&#x10FFFF;&#xE000;&#9;"},
      {"&#000000000000000000065;", "&#000000000000000000065;"},
      {"&#99999999999999999999999;", " "},
      {"&&#1;&amp;#1;&#12", "& &amp;#1;&#12"},
      {"&#x;&#;&#1x;", "&#x;&#;&#1x;"},
  };
  // Running each case again, fed one byte at a time, shows that a reference split across feeds is
  // still recognised.
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(clean("UTF-8", input), expected) << input;
    EXPECT_EQ(clean("UTF-8", input, 1), expected) << "fed byte by byte: " << input;
  }
}

TEST(XmlCleaning, ReplacesUndecodableBytes) {
  // The invalid byte turns into the three-byte UTF-8 replacement character.
  EXPECT_EQ(clean("UTF-8", "a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(clean("UTF-8", "a\xE2\x82"), "a\xEF\xBF\xBD");                    // cut short at the end
  // The three bytes of the surrogate are rejected one by one, which gives three replacements.
  EXPECT_EQ(clean("UTF-8", "\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate
  // A valid multi-byte sequence fed one byte per call is held until it is complete, then passes
  // through unchanged.
  EXPECT_EQ(clean("UTF-8", "\xE2\x82\xAC x", 1), "\xE2\x82\xAC x");
  // windows-1252 leaves 0x81 and 0x9D undefined: written back they become "?".
  std::string bytes = "caf\xE9 \x80 \x81 \x9D";
  // The expected text is UTF-8, even though the input is not.
  std::string expected = "caf\xC3\xA9 \xE2\x82\xAC ? ?";
  EXPECT_EQ(clean("WINDOWS-1252", bytes), expected);
  EXPECT_EQ(clean("WINDOWS-1252", bytes, 1), expected);
  // UTF-16 can hold U+FFFD, so the replacement stays.
  EXPECT_EQ(clean("UTF-16LE", std::string("a\0\0\xDC", 4)), "a\xEF\xBF\xBD");
}

TEST(XmlCleaning, SanitizeKeepsTheFileAndItsEncoding) {
  std::string path = fixture("windows1252_export.xml");
  std::string before = slurp(path);
  // The result is the cleaned content, checked below as bytes in the file's own encoding.
  auto cleaned = sanitize_xml_file(path);
  ASSERT_TRUE(cleaned.has_value());
  EXPECT_EQ(slurp(path), before);  // the input is never changed

  // Same encoding as the file: the defined bytes stay, 0x81 and 0x9D become
  // "?", the control character a space.
  EXPECT_NE(cleaned->find("<n>CAF\xC9</n>"), std::string::npos);
  EXPECT_NE(cleaned->find("<n>PRIX\x80</n>"), std::string::npos);
  EXPECT_NE(cleaned->find("<n>X?Y</n>"), std::string::npos);
  EXPECT_NE(cleaned->find("<n>CR\xC9?E </n>"), std::string::npos);
  // Every replacement swaps one byte for one byte, so the length does not change.
  EXPECT_EQ(cleaned->size(), before.size());

  ScratchDir dir;
  // A missing file, an empty file and a directory each give nullopt rather than an error.
  EXPECT_EQ(sanitize_xml_file(dir / "missing.xml"), std::nullopt);
  spit(dir / "empty.xml", "");
  EXPECT_EQ(sanitize_xml_file(dir / "empty.xml"), std::nullopt);
  EXPECT_EQ(sanitize_xml_file(dir.path()), std::nullopt);
}

std::string first_table_name(const std::string& path) {
  RowSet rows = read_rows(path);
  if (rows.count(RowKind::Tables) == 0) return "<none>";
  return std::string(rows.row(RowKind::Tables, 0).text("n"));
}

TEST(XmlRows, ReadsEveryEncodingAsUtf8) {
  ScratchDir dir;
  const std::string body = "<r><tables><DBMMTables><TableID>1</TableID><n>T</n></DBMMTables></tables></r>";
  auto with_name = [&](const std::string& name) {
    std::string b = body;
    // Overwrites the single character three bytes past the start of "<n>" with the given name.
    return b.replace(b.find("<n>T</n>") + 3, 1, name);
  };
  spit(dir / "latin.xml", "<?xml version='1.0' encoding='latin-1'?>" + with_name("\xE9t\xE9"));
  EXPECT_EQ(first_table_name(dir / "latin.xml"), "\xC3\xA9t\xC3\xA9");
  // An encoding nobody knows is read as UTF-8.
  spit(dir / "unknown.xml", "<?xml version='1.0' encoding='x-no-such'?>" + with_name("\xC3\xA9"));
  EXPECT_EQ(first_table_name(dir / "unknown.xml"), "\xC3\xA9");
  // A byte-order mark names the encoding.
  std::string utf16 = "\xFF\xFE";
  // Putting a zero byte after each ASCII byte gives UTF-16LE, which matches the FF FE mark; the
  // body has no declaration, so only the mark names the encoding.
  for (char c : with_name("e")) utf16 += std::string(1, c) + '\0';
  spit(dir / "utf16.xml", utf16);
  EXPECT_EQ(first_table_name(dir / "utf16.xml"), "e");
}

TEST(XmlRows, KeepsTheFirstValueOfARepeatedChildAndTellsEmptyFromMissing) {
  ScratchDir dir;
  spit(dir / "rows.xml",
       "<root><tables><DBMMFields><FieldID>1</FieldID><FieldID>2</FieldID><AllowNull/>"
       "<Other>x</Other><n>A&amp;B<![CDATA[<c>]]></n></DBMMFields></tables>"
       "<notTables><DBMMFields><FieldID>3</FieldID></DBMMFields></notTables></root>");
  // Only rows under the tables element count, so the DBMMFields row under notTables is ignored and
  // the count is 1.
  RowSet rows = read_rows(dir / "rows.xml");
  ASSERT_EQ(rows.count(RowKind::Fields), 1u);
  Row row = rows.row(RowKind::Fields, 0);
  EXPECT_EQ(row.text("FieldID"), "1");
  // An empty element gives an empty value and an absent element gives nullopt; text() decodes the
  // entity and the CDATA section.
  EXPECT_EQ(row.child("AllowNull"), std::optional<std::string_view>(""));
  EXPECT_EQ(row.child("PrimaryKeyPos"), std::nullopt);
  EXPECT_EQ(row.text("n"), "A&B<c>");
}

TEST(XmlRows, RefusesEntityDeclarationsAndBadDocuments) {
  ScratchDir dir;
  spit(dir / "entities.xml",
       "<?xml version='1.0'?><!DOCTYPE r [<!ENTITY a 'aaaaaaaa'><!ENTITY b '&a;&a;&a;&a;'>]>"
       "<r><tables><DBMMTables><TableID>&b;</TableID></DBMMTables></tables></r>");
  // Entity declarations are refused outright, so the nested expansion of b is never performed.
  try {
    read_rows(dir / "entities.xml");
    FAIL() << "entity declarations were accepted";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("declares entities"), std::string::npos) << e.what();
  }
  spit(dir / "external.xml",
       "<?xml version='1.0'?><!DOCTYPE r [<!ENTITY x SYSTEM 'file:///etc/passwd'>]><r>&x;</r>");
  // A declaration of an external entity is refused as well.
  EXPECT_THROW(read_rows(dir / "external.xml"), Error);
  spit(dir / "upper_x.xml", "<r><tables><DBMMTables><TableID>&#X1F;</TableID></DBMMTables></tables></r>");
  // The cleaner leaves &#X1F; in place, so the parser meets it and rejects it.
  EXPECT_THROW(read_rows(dir / "upper_x.xml"), Error);
  spit(dir / "broken.xml", "<r><tables><DBMMTables></tables></r>");
  try {
    read_rows(dir / "broken.xml");
    FAIL() << "a broken document was accepted";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("line 1"), std::string::npos) << e.what();
  }
  spit(dir / "empty.xml", "");
  EXPECT_THROW(read_rows(dir / "empty.xml"), Error);
  // Forbidden references and control characters no longer stop the parser.
  spit(dir / "controls.xml", "<r><tables><DBMMTables><TableID>1</TableID><n>a&#x1F;b\x02" "c&#0;</n>"
                             "</DBMMTables></tables></r>");
  // &#x1F;, the raw 0x02 byte and &#0; each become a space before parsing, which gives "a b c ".
  EXPECT_EQ(first_table_name(dir / "controls.xml"), "a b c ");
}

}  // namespace
}  // namespace qv::dbmoto

namespace qv::dbmoto {
namespace {

// Damaged exports (cut anywhere, bytes changed) are read or refused with an
// error, never anything worse; the cleaner gives the same text whatever the
// size of the pieces it is fed.
TEST(XmlRows, DamagedExportsAreReadOrRefused) {
  ScratchDir dir;
  for (const char* name : {"replication_export.xml", "windows1252_export.xml"}) {
    // The encoding is chosen once from the undamaged file and used for both cleanings.
    std::string original = slurp(fixture(name));
    std::string encoding = choose_encoding(original);
    // Slices of 7 bytes must give the same text as a single feed.
    EXPECT_EQ(clean(encoding, original, 7), clean(encoding, original)) << name;
    // A fixed seed with a linear congruential step makes the damage the same on every run.
    unsigned seed = 12345;
    // Every 97th length is tried; cut 0 gives an empty file, which is written without any byte
    // being changed.
    for (std::size_t cut = 0; cut < original.size(); cut += 97) {
      std::string damaged = original.substr(0, cut);
      seed = seed * 1103515245u + 12345u;
      // seed % size picks the position, and the bits from 16 upward give the new byte value.
      if (!damaged.empty()) damaged[seed % damaged.size()] = static_cast<char>(seed >> 16);
      spit(dir / "damaged.xml", damaged);
      // Error is the only failure allowed; any other exception escapes this catch and fails the
      // test.
      try {
        RowSet rows = read_rows(dir / "damaged.xml");
        (void)rows.count(RowKind::Fields);
      } catch (const Error&) {
      }
    }
  }
}

}  // namespace
}  // namespace qv::dbmoto
