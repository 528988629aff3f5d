// The writer against the reference writer (python3 yaml), byte for byte, on
// a corpus of awkward values, and the round trip load(dump(x)) == x on many
// random documents.
#include <gtest/gtest.h>

#include "yaml/python_yaml.h"
#include "yaml/random_doc.h"
#include "yaml/yaml.h"

namespace qv {
namespace {

using test::python_dump_many;

// Each element of the returned list is one document, so one call to the reference writer covers
// them all. The groups hold text that must be quoted, indicator characters, Unicode and control
// characters, long lines, containers, numbers and top-level scalars.
Json corpus() {
  // 200 letters with no space, so the line has no space at which to break.
  Json long_words = std::string(200, 'x');
  std::string spaced;
  // Forty words and "end" make a line far past the width, with spaces at which it may fold.
  for (int i = 0; i < 40; ++i) spaced += "word" + std::to_string(i) + " ";
  spaced += "end";
  std::string nested_deep = "leaf";
  Json deep = "bottom";
  // Thirty levels, alternating: odd i wraps the value straight in a map, while even i first puts
  // it in a list beside i, so maps and lists nest in each other.
  for (int i = 0; i < 30; ++i) deep = Json{{"level" + std::to_string(i), i % 2 ? deep : Json::array({deep, i})}};
  // The quoted group holds texts that the read rules would resolve to another type. The 122- and
  // 123-letter keys lie either side of one length, and the é key has 122 code points in 123 bytes,
  // so it tells which count the writer uses.
  return Json::array({
      // A tables-list document.
      Json{{"SALES",
            {{"target", "sales_copy"},
             {"sourceType", "SQL"},
             {"tables",
              {{"whitelist", {"ORDERS", "CUSTOMERS"}},
               {"blacklist", Json::array()},
               {"custom",
                {{"ORDERS",
                  {{"name", "orders"},
                   {"keys", {"ID"}},
                   {"columns",
                    {{{"source", "ID"}, {"target", "id"}, {"type", "INTEGER"}, {"charSet", nullptr}},
                     {{"name", "NOTE"}, {"type", "VARCHAR(20)"}, {"dataLength", 20}, {"isNullable", true}}}},
                   {"filter", {{"clauses", {{{"column", "STATUS"}, {"operation", "Equals"}, {"value", "yes"}}}}}},
                   {"customProperties", {{"source", {{"partitions", "REGION"}}}, {"target", Json::object()}}}}},
                 {"ORDERS@@2", {{"sourceTableName", "ORDERS"}, {"whereClause", "A = 'x' AND B <> 2"}}}}}}}}}},
      // Text that reads back as another type must be quoted.
      Json{{"yes", "no"}, {"null", "~"}, {"1", "1.5"}, {"0x1F", "017"}, {"08", "0o17"}, {"1e20", "1.0e+20"},
           {"1:30", "1_000"}, {".inf", "-.Inf"}, {".nan", "2024-01-31"}, {"2024-01-31 10:00:00", "<<"},
           {"=", "y"}, {"TRUE", "tRUE"}, {"", "empty key"}},
      // Spaces, indicators and comments inside text.
      Json{{" lead", "trail "}, {"a: b", "c #d"}, {"e#f", "g:h"}, {"-", "- item"}, {"?", "? q"},
           {"---", "..."}, {"[x]", "{y}"}, {"&a", "*b"}, {"!tag", "|block"}, {">fold", "%dir"},
           {"@at", "`tick`"}, {"'quoted'", "\"dq\""}, {"a,b", "a[b]"}, {"x:", ":x"}, {"back\\slash", "a'b"}},
      // Unicode, control characters and line breaks.
      Json{{"naïve", "中文 ελληνικά"}, {"emoji 😀", "𝄞 music"}, {"tab\there", "bell\x07"},
           {"cr\r", "x\ry"}, {"ls\xe2\x80\xa8ps\xe2\x80\xa9", "nbsp\xc2\xa0"}, {"bom\xef\xbb\xbf", "\x1b[0m"},
           {"multi\nline", "first\nsecond\n\nthird\n"}, {"sp", "line \nbreak"}, {"sp2", "line\n indented"},
           {"lead", "\nleading break"}, {"emoji tab", "😀\t"}},
      // Long lines with and without spaces, long keys.
      Json{{"long", spaced}, {"nospace", long_words}, {std::string(122, 'k'), "122"}, {std::string(123, 'k'), "123"},
           {std::string(60, 'e') + "é" + std::string(61, 'e'), "122 code points, more bytes"},
           {"quoted long", "'" + spaced + "'"}, {"dq long", spaced + "\t" + spaced},
           {"dq emoji", [] { std::string s; for (int i = 0; i < 40; ++i) s += "😀 "; return s + "\t"; }()},
           {"single long", spaced + "\n" + spaced}},
      // Containers.
      Json{{"empty map", Json::object()}, {"empty list", Json::array()},
           {"list of maps", {{{"a", 1}, {"b", {1, 2}}}, {{"c", Json::object()}}}},
           {"nested lists", {{1, {2, {3}}}, Json::array(), {Json::object()}}},
           {std::string(130, 'L'), {{"a", 1}, {"b", 2}}}, {std::string(130, 'M'), {1, 2}}, {"deep", deep}},
      // Numbers.
      Json{{"ints", {0, -1, 42, int64_t(9223372036854775807LL), uint64_t(18446744073709551615ULL)}},
           {"floats", {0.0, -0.0, 1.0, 1.5, 0.0001, 0.00001, 1e15, 1e16, 123456789012345678.0, 1.5e300, -2.5e-300,
                       3.141592653589793, 0.1, 100.0}},
           {"bools", {true, false}}, {"nothing", nullptr}},
      // Top-level scalars and empty containers.
      "plain text", "yes", "", nullptr, 42, 1.5, true, Json::object(), Json::array(), "line1\nline2",
      spaced, Json::array({"a", Json::array({"b"})}),
  });
}

// The reference writes every document in one run; ours must match each byte for byte, and a
// failure shows the JSON and both texts.
TEST(YamlWrite, CorpusMatchesReferenceWriter) {
  std::vector<Json> docs;
  for (const auto& d : corpus()) docs.push_back(d);
  auto expected = python_dump_many(docs);
  for (size_t i = 0; i < docs.size(); ++i) {
    std::string ours = yaml_dump(docs[i]);
    EXPECT_TRUE(ours == expected[i]) << "document " << i << ": " << docs[i].dump() << "\nours:\n"
                                     << ours << "\nreference:\n" << expected[i];
  }
}

// U+0085 inside single quotes would read back as a space: it is written in
// double quotes as \N, which keeps it.
TEST(YamlWrite, NextLineCharacterSurvives) {
  Json doc = {{"k", "nel\xc2\x85x"}};
  // \N is the double-quoted escape for U+0085.
  EXPECT_EQ(yaml_dump(doc), "k: \"nel\\Nx\"\n");
  // It also reads back to the same bytes.
  EXPECT_EQ(yaml_load(yaml_dump(doc)), doc);
}

TEST(YamlWrite, ShapesOfTheTablesList) {
  // A list under a key starts at the key's own column ("keys:" then "- ID"), and a map inside a
  // list item starts on the dash's line.
  Json doc = {{"S", {{"tables", {{"custom", {{"T", {{"keys", {"ID"}}, {"columns", {{{"name", "ID"}, {"type", "INT"}}}}}}}}}}}}};
  EXPECT_EQ(yaml_dump(doc),
            "S:\n"
            "  tables:\n"
            "    custom:\n"
            "      T:\n"
            "        keys:\n"
            "        - ID\n"
            "        columns:\n"
            "        - name: ID\n"
            "          type: INT\n");
  // A top-level plain scalar is followed by the document end marker "..."; empty containers are
  // written in flow form, {} or [], even as a value.
  EXPECT_EQ(yaml_dump("text"), "text\n...\n");
  EXPECT_EQ(yaml_dump(Json::object()), "{}\n");
  EXPECT_EQ(yaml_dump({{"a", Json::array()}}), "a: []\n");
}

TEST(YamlWrite, FloatsUseShortestDigits) {
  struct Case { double v; const char* text; };
  // Shortest digits that read back to the same double, with a point in the digits so the text
  // stays a float. 1e16 becomes "1.0e+16", since "1e20" reads as text, while 1e15 is still written
  // in full. Exponents take a sign and at least two digits, as in 1.0e-05.
  Case cases[] = {{1.0, "1.0"}, {0.1, "0.1"}, {1e16, "1.0e+16"}, {1e15, "1000000000000000.0"},
                  {0.0001, "0.0001"}, {0.00001, "1.0e-05"}, {1.5e300, "1.5e+300"}, {-0.0, "-0.0"},
                  {1.0 / 3, "0.3333333333333333"}, {2.5e-7, "2.5e-07"},
                  {std::numeric_limits<double>::infinity(), ".inf"},
                  {-std::numeric_limits<double>::infinity(), "-.inf"},
                  {std::numeric_limits<double>::quiet_NaN(), ".nan"}};
  for (const auto& c : cases) EXPECT_EQ(yaml_dump({{"f", c.v}}), std::string("f: ") + c.text + "\n") << c.text;
}

TEST(YamlWrite, RandomDocumentsRoundTrip) {
  // A fixed seed gives the same 4000 documents on each run, so a failure can be repeated.
  test::RandomDoc gen(20240611);
  for (int i = 0; i < 4000; ++i) {
    Json doc = gen.document();
    std::string text = yaml_dump(doc);
    Json back;
    ASSERT_NO_THROW(back = yaml_load(text)) << text;
    // ASSERT stops at the first failure, so the text shown is the one that broke.
    ASSERT_EQ(back, doc) << "document " << i << ":\n" << text;
    // The read document, written without becoming JSON, gives the text back.
    ASSERT_EQ(yaml_dump(yaml_read_document(text)), text) << "document " << i;
  }
}

TEST(YamlWrite, RandomDocumentsMatchReferenceWriter) {
  test::RandomDoc gen(777);
  std::vector<Json> docs;
  for (int i = 0; i < 1500; ++i) docs.push_back(gen.document());
  // U+0085 is written differently on purpose (see NextLineCharacterSurvives).
  std::erase_if(docs, [](const Json& d) { return d.dump().find("\xc2\x85") != std::string::npos; });
  auto expected = python_dump_many(docs);
  int mismatches = 0;
  // At most five mismatches are reported; the loop stops after the fifth.
  for (size_t i = 0; i < docs.size() && mismatches < 5; ++i) {
    std::string ours = yaml_dump(docs[i]);
    if (ours != expected[i]) {
      ++mismatches;
      ADD_FAILURE() << "document " << i << ": " << docs[i].dump() << "\nours:\n" << ours << "\nreference:\n" << expected[i];
    }
  }
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// Single characters at the edges of what may stand unquoted, in quotes or
// only escaped, in values and keys (short and long).
TEST(YamlWrite, OddCharactersMatchReferenceAndRoundTrip) {
  test::RandomDoc gen(99);
  std::vector<Json> docs;
  for (int i = 0; i < 3000; ++i) {
    std::string value = gen.odd_text(), key = gen.odd_text();
    // Every fifth key gains 110 to 129 leading k's to make a long key: at i = 5 that is 115. At i
    // = 20, 40 and so on the document is a bare value (i % 4 == 0), so the long key goes unused.
    if (i % 5 == 0) key = std::string(110 + i % 20, 'k') + key;
    // Other documents carry the text as a key's value and again in a list beside the key, so it is
    // written as a key, a map value and a list item.
    docs.push_back(i % 4 == 0 ? Json(value) : Json{{key, value}, {"list", {value, key}}});
  }
  auto expected = python_dump_many(docs);
  int mismatches = 0;
  for (size_t i = 0; i < docs.size() && mismatches < 5; ++i) {
    std::string ours = yaml_dump(docs[i]);
    if (ours != expected[i]) {
      ++mismatches;
      ADD_FAILURE() << docs[i].dump() << "\nours:\n" << ours << "\nreference:\n" << expected[i];
    }
    // The round trip is checked for each document the loop reaches, and the first failure stops
    // the test.
    ASSERT_EQ(yaml_load(ours), docs[i]) << ours;
  }
}

}  // namespace
}  // namespace qv
