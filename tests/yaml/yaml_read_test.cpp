// Reading: scalar resolution, anchors, aliases and merge keys, repeated
// keys, error positions and node positions.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <tuple>

#include "core/limits.h"
#include "core/text.h"
#include "yaml/python_yaml.h"
#include "yaml/yaml.h"

namespace qv {
namespace {

// Wraps the scalar as the value of a one-line mapping, because keys are kept as written and only
// values are resolved; an empty scalar gives "v: \n", which reads as null.
Json value_of(const std::string& scalar) { return yaml_load("v: " + scalar + "\n").at("v"); }

// One row of the resolution table: the text as it follows "v: ", and the value it must read as,
// whose type is checked as well as its value.
struct ResolveCase {
  const char* text;
  Json expected;
};

TEST(YamlRead, PlainScalarsResolveByYaml11Rules) {
  const double inf = std::numeric_limits<double>::infinity();
  // Worked by the rules: "017" is octal 15; "1:30" is base 60, 1×60+30 = 90; "12:30:45" is
  // 12×3600+30×60+45 = 45045; "190:20:30.15" is 684000+1200+30.15. "1:60" and "0:30" stay text, as
  // do integers past 64 bits, while 18446744073709551615 still fits as an unsigned value.
  const ResolveCase cases[] = {
      // null
      {"~", nullptr}, {"null", nullptr}, {"Null", nullptr}, {"NULL", nullptr}, {"", nullptr}, {"nULL", "nULL"},
      // booleans
      {"true", true}, {"True", true}, {"TRUE", true}, {"false", false}, {"False", false}, {"FALSE", false},
      {"yes", true}, {"Yes", true}, {"YES", true}, {"no", false}, {"No", false}, {"NO", false},
      {"on", true}, {"On", true}, {"ON", true}, {"off", false}, {"Off", false}, {"OFF", false},
      {"y", "y"}, {"n", "n"}, {"Y", "Y"}, {"tRUE", "tRUE"}, {"yEs", "yEs"},
      // integers
      {"0", 0}, {"-0", 0}, {"+12", 12}, {"-12", -12}, {"0x1F", 31}, {"0x_1f", 31}, {"-0x10", -16},
      {"017", 15}, {"-017", -15}, {"00", 0}, {"0_", 0}, {"08", "08"}, {"0o17", "0o17"}, {"0b101", 5},
      {"-0b11", -3}, {"1:30", 90}, {"12:30:45", 45045}, {"-1:30", -90}, {"1:5", 65}, {"1:60", "1:60"},
      {"0:30", "0:30"}, {"1_000", 1000}, {"1__0", 10}, {"0b_", "0b_"}, {"0x_", "0x_"},
      {"9223372036854775807", int64_t(9223372036854775807LL)},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"18446744073709551615", uint64_t(18446744073709551615ULL)},
      // beyond 64 bits: kept as text
      {"18446744073709551616", "18446744073709551616"}, {"-9223372036854775809", "-9223372036854775809"},
      // floats
      {"1.0", 1.0}, {"1.", 1.0}, {"-1.5", -1.5}, {".5", 0.5}, {"-.5", "-.5"}, {"+.5", "+.5"},
      {"1.0e+20", 1e20}, {"1e20", "1e20"}, {"1.0e20", "1.0e20"}, {"1.0E-3", 0.001}, {"1_0.5", 10.5},
      {".inf", inf}, {"-.Inf", -inf}, {"+.INF", inf}, {"1:30.5", 90.5}, {"190:20:30.15", 685230.15},
      {"1.0e+999", inf}, {"-.nan", "-.nan"}, {"1.5.5", "1.5.5"},
      // dates and other text
      {"2024-01-31", "2024-01-31"}, {"2001-12-14t21:59:43.10-05:00", "2001-12-14t21:59:43.10-05:00"},
      {"+", "+"}, {".", "."}, {"=", "="}, {"abc def", "abc def"},
      // quoted and tagged scalars
      {"'yes'", "yes"}, {"\"123\"", "123"}, {"'~'", "~"}, {"!!str 12", "12"}, {"!!str yes", "yes"},
      {"!!int '12'", 12}, {"!!int 0x10", 16}, {"!!float '1'", 1.0}, {"!!bool 'Yes'", true},
      {"!!null ''", nullptr}, {"! 12", 12}, {"! '12'", 12}, {"!!timestamp 2024-01-31", "2024-01-31"},
      {"|\n  block 12\n", "block 12\n"}, {">-\n  folded\n  text\n", "folded text"},
  };
  for (const auto& c : cases) {
    Json got = value_of(c.text);
    EXPECT_EQ(got, c.expected) << "'" << c.text << "' gave " << got.dump();
    // Equality alone lets numbers of different kinds match, such as 12 and 12.0, so the type is
    // compared too.
    EXPECT_EQ(got.type(), c.expected.type()) << "'" << c.text << "' gave " << got.dump();
  }
  // NaN never equals itself, so it cannot sit in the table; it is checked by kind and by
  // std::isnan instead.
  Json nan = value_of(".NaN");
  ASSERT_TRUE(nan.is_number_float());
  EXPECT_TRUE(std::isnan(nan.get<double>()));
}

// The same texts through the reference reader, for every case that JSON can
// carry: our reading must agree with it.
TEST(YamlRead, ResolutionAgreesWithReferenceReader) {
  // No .inf or .nan here, since JSON cannot carry them; "abc # c" checks that a comment after a
  // plain scalar is dropped.
  std::vector<std::string> scalars = {
      "~", "null", "", "True", "yes", "Off", "y", "n", "0", "-0", "+12", "0x1F", "017", "08", "0o17",
      "0b101", "1:30", "12:30:45", "1_000", "1.0", "1.", ".5", "-.5", "1.0e+20", "1e20", "1:30.5",
      "'yes'", "!!str 12", "!!int '12'", "18446744073709551615", "190:20:30.15", "1.0E-3", "abc # c", "! 12", "! '12'"};
  std::vector<std::string> texts;
  for (const auto& s : scalars) texts.push_back("v: " + s + "\n");
  // One call reads every text; each result holds the value under "ok" when the reference read it.
  auto reference = test::python_load_many(texts);
  for (size_t i = 0; i < texts.size(); ++i) {
    // Without "ok" the reference gave no value to compare, so the test stops there.
    ASSERT_TRUE(reference[i].contains("ok")) << texts[i];
    EXPECT_EQ(yaml_load(texts[i]), reference[i]["ok"]) << texts[i];
  }
}

TEST(YamlRead, AnchorsAliasesAndMergeKeys) {
  // The last line uses an alias as a key: the anchored scalar "hello" becomes the key text.
  const char* text =
      "base: &base {a: 1, b: 2}\n"
      "extra: &extra {b: 20, c: 30}\n"
      "copy: *base\n"
      "one:\n"
      "  <<: *base\n"
      "  b: 5\n"
      "many:\n"
      "  x: 0\n"
      "  <<: [*extra, *base]\n"
      "  c: 3\n"
      "inline:\n"
      "  <<: {z: 26}\n"
      "list: &l [1, 2]\n"
      "again: *l\n"
      "scalar: &s hello\n"
      "*s : keyed by alias\n";
  Json doc = yaml_load(text);
  // An alias stands for a full copy of the anchored map.
  EXPECT_EQ(doc["copy"], Json({{"a", 1}, {"b", 2}}));
  // Explicit keys win; merged keys come first.
  EXPECT_EQ(doc["one"].dump(), R"({"a":1,"b":5})");
  // Of a list of merged maps the earlier wins; explicit keys win over all.
  EXPECT_EQ(doc["many"].dump(), R"({"a":1,"b":20,"c":3,"x":0})");
  // A merge value may be a map written in place, not only an alias.
  EXPECT_EQ(doc["inline"], Json({{"z", 26}}));
  EXPECT_EQ(doc["again"], Json({1, 2}));
  EXPECT_EQ(doc["hello"], "keyed by alias");
  // The same anchored scalar reads as key text and as a resolved value: key &m 13 becomes "13",
  // while w: *m gives the integer 13.
  EXPECT_EQ(yaml_load("k: &n 12\nv: *n\n&m 13 : x\nw: *m\n"), Json({{"k", 12}, {"v", 12}, {"13", "x"}, {"w", 13}}));
  auto reference = test::python_load_many({text});
  // The whole document must also agree with the reference reader.
  EXPECT_EQ(doc, reference[0]["ok"]);
}

TEST(YamlRead, RepeatedKeyKeepsFirstPositionAndLastValue) {
  Json doc = yaml_load("a: 1\nb: 2\na: 3\n");
  EXPECT_EQ(doc.dump(), R"({"a":3,"b":2})");
  // The value of "a" is replaced by the later one, but its member keeps its first place in order,
  // before "b".
  auto marked = yaml_read_document("a:\n  x: 1\n  y: 2\nb: 2\na:\n  z: 3\n");
  EXPECT_EQ(marked.to_json().dump(), R"({"a":{"z":3},"b":2})");
  ASSERT_TRUE(marked.find("/a/z"));
  EXPECT_EQ(marked.find("/a/z").mark().line, 6);
  EXPECT_EQ(marked.find("/a").key_mark().line, 5);
  EXPECT_EQ(marked.find("/a").mark().line, 6);
  EXPECT_EQ(marked.find("/b").key_mark().line, 4);
}

TEST(YamlRead, RepeatedKeysAreListedWithBothPositions) {
  // Each repetition names the first occurrence; repetitions inside a value
  // that is later replaced are listed too, since the text holds them.
  auto doc = yaml_read_document(
      "a: 1\n"
      "m:\n  k: 1\n  j: 2\n  k: 3\n"
      "a: 2\n"
      "list: [{x: 1, x: 2}]\n"
      "'a': 3\n"
      "merged:\n  <<: {y: 1}\n  y: 2\n");
  // Each repetition as key, first line and column, then the repeated line and column.
  std::vector<std::tuple<std::string, int, int, int, int>> got;
  for (const auto& r : doc.repeated_keys())
    got.emplace_back(r.key, r.first.line, r.first.column, r.again.line, r.again.column);
  const std::vector<std::tuple<std::string, int, int, int, int>> expected = {
      {"k", 3, 3, 5, 3}, {"a", 1, 1, 6, 1}, {"x", 7, 9, 7, 15}, {"a", 1, 1, 8, 1}};
  EXPECT_EQ(got, expected);
  // The last of the three values of "a" wins.
  EXPECT_EQ(doc.to_json()["a"], 3);
  EXPECT_EQ(doc.to_json()["merged"], Json({{"y", 2}}));
  // Reading without positions gives the same values.
  EXPECT_EQ(yaml_load("a: 1\nb: 2\na: 3\n").dump(), R"({"a":3,"b":2})");
}

// Keys are not resolved: 1, true, ~ and 0x10 stay as their text, and only the quotes of 'q' go.
TEST(YamlRead, KeysAreTakenAsWritten) {
  Json doc = yaml_load("1: one\ntrue: t\n~: n\n'q': q\n0x10: h\n");
  EXPECT_EQ(doc.dump(), R"({"1":"one","true":"t","~":"n","q":"q","0x10":"h"})");
}

// 5000 keys check order over a wide map; the repeated T17 at the end changes its value without
// adding a member or moving it from place 17.
TEST(YamlRead, WideMappingsKeepOrder) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "T" + std::to_string(i) + ": " + std::to_string(i) + "\n";
  text += "T17: last\n";
  Json doc = yaml_load(text);
  ASSERT_EQ(doc.size(), 5000u);
  auto it = doc.begin();
  for (int i = 0; i < 5000; ++i, ++it) ASSERT_EQ(it.key(), "T" + std::to_string(i));
  EXPECT_EQ(doc["T17"], "last");
  EXPECT_EQ(doc["T4999"], 4999);
}

// An empty text, or one with only a comment, reads as null. Only the first of several documents is
// read. A leading byte order mark is skipped and the UTF-8 text after it is kept.
TEST(YamlRead, EmptyTextsAndFirstDocument) {
  EXPECT_TRUE(yaml_load("").is_null());
  EXPECT_TRUE(yaml_load("# only a comment\n").is_null());
  EXPECT_EQ(yaml_load("a: 1\n---\nb: 2\n"), Json({{"a", 1}}));
  EXPECT_EQ(yaml_load("\xef\xbb\xbf" "a: é\n"), Json({{"a", "é"}}));
}

// An expected error: a 1-based line and column, and a part its message must contain.
struct ErrorCase {
  const char* text;
  int line;
  int column;
  const char* message_part;
};

TEST(YamlRead, ErrorsCarryLineAndColumn) {
  const ErrorCase cases[] = {
      {"a: 1\nb: [1, 2\n", 3, 1, "did not find expected ',' or ']'"},
      {"a: 1\n  b: 2\n", 2, 4, "mapping values are not allowed in this context"},
      {"a:\n  - 1\n  b: 2\n", 3, 3, "did not find expected '-' indicator"},
      {"key: \"unterminated\n", 2, 1, "found unexpected end of stream"},
      {"a: *nowhere\n", 1, 4, "found undefined alias 'nowhere'"},
      {"a: !custom x\n", 1, 4, "could not determine a constructor for the tag '!custom'"},
      {"a: !!int abc\n", 1, 4, "invalid integer 'abc'"},
      {"x:\n  <<: 5\n", 2, 3, "expected a mapping or list of mappings for merging"},
      {"? [a]\n: 1\n", 1, 3, "found unhashable key"},
      {"a: \t@x\n", 1, 5, "found character that cannot start any token"},
      {"a: b\xff\n", 1, 5, "invalid"},
  };
  // Each case must throw ParseError; a case that reads without error is recorded as a failure, and
  // the loop goes on.
  for (const auto& c : cases) {
    try {
      yaml_load(c.text);
      ADD_FAILURE() << "no error for: " << c.text;
    } catch (const ParseError& e) {
      EXPECT_EQ(e.line, c.line) << c.text << " -> " << e.what();
      EXPECT_EQ(e.column, c.column) << c.text << " -> " << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
    }
  }
}

TEST(YamlRead, MarksNameEveryNodeAndKey) {
  // a~1b~0c is the JSON Pointer form of the key a/b~c, with ~1 for '/' and ~0 for '~'.
  auto doc = yaml_read_document(
      "schemas:\n"
      "  SALES:\n"
      "    tables:\n"
      "      custom:\n"
      "        a/b~c:\n"
      "          columns:\n"
      "          - name: ID\n"
      "            type: INT\n");
  // A node that is not found gives (0, 0), which the expected marks never take, since their lines
  // and columns start at 1.
  auto at = [&](const std::string& ptr) {
    YamlNode n = doc.find(ptr);
    return n ? std::make_pair(n.entry().mark.line, n.entry().mark.column) : std::make_pair(0, 0);
  };
  EXPECT_EQ(at(""), std::make_pair(1, 1));
  EXPECT_EQ(at("/schemas"), std::make_pair(2, 3));
  // Worked columns: the sequence's '-' follows ten spaces, so column 11. Its first item starts
  // after "- ", at column 13. "type: " after twelve spaces puts INT at column 19.
  EXPECT_EQ(at("/schemas/SALES/tables/custom/a~1b~0c/columns"), std::make_pair(7, 11));
  EXPECT_EQ(at("/schemas/SALES/tables/custom/a~1b~0c/columns/0"), std::make_pair(7, 13));
  EXPECT_EQ(at("/schemas/SALES/tables/custom/a~1b~0c/columns/0/type"), std::make_pair(8, 19));
  EXPECT_EQ(at("/schemas/SALES/tables/custom/a~1b~0c/columns/1"), std::make_pair(0, 0));
  EXPECT_EQ(at("/schemas/nothing"), std::make_pair(0, 0));
  auto key = doc.find("/schemas/SALES/tables/custom/a~1b~0c").entry().key_mark;
  EXPECT_EQ(std::make_pair(key.line, key.column), std::make_pair(5, 9));
  // A sequence item has no key, so its key line is 0.
  EXPECT_EQ(doc.find("/schemas/SALES/tables/custom/a~1b~0c/columns/0").entry().key_mark.line, 0);
  // Every node has a position and every member a key position.
  size_t nodes = 0, members = 0;
  // Walks the JSON value and finds the node for each pointer, so every node and member is checked,
  // not only the ones picked above.
  std::function<void(const Json&, const std::string&)> walk = [&](const Json& j, const std::string& ptr) {
    YamlNode n = doc.find(ptr);
    ASSERT_TRUE(n) << ptr;
    EXPECT_GT(n.entry().mark.line, 0) << ptr;
    ++nodes;
    if (j.is_object())
      for (const auto& [k, v] : j.items()) {
        // Only this key holds '/' or '~'; the others need no escaping in a pointer.
        std::string child = ptr + "/" + (k == "a/b~c" ? "a~1b~0c" : k);
        EXPECT_GT(doc.find(child).entry().key_mark.line, 0) << child;
        ++members;
        walk(v, child);
      }
    if (j.is_array())
      for (size_t i = 0; i < j.size(); ++i) walk(j[i], ptr + "/" + std::to_string(i));
  };
  walk(doc.to_json(), "");
  // Ten nodes: the root, the five maps nested down to a/b~c's value, the list, its one item and
  // the two scalars; the eight members are the keys among them.
  EXPECT_EQ(nodes, 10u);
  EXPECT_EQ(members, 8u);
}

TEST(YamlRead, MarksOfAliasesAndMerges) {
  auto doc = yaml_read_document("base: &b {x: 1}\nuse:\n  <<: *b\n  y: 2\ncopy: *b\n");
  // Nodes inside a copy have no positions of their own: they are reported
  // where the copy is.
  auto mark = [&](const std::string& ptr) { return std::make_pair(doc.find(ptr).mark().line, doc.find(ptr).mark().column); };
  EXPECT_EQ(mark("/use/x"), std::make_pair(3, 3));
  EXPECT_EQ(mark("/use/y"), std::make_pair(4, 6));
  EXPECT_EQ(mark("/copy"), std::make_pair(5, 7));
  EXPECT_EQ(mark("/copy/x"), std::make_pair(5, 7));
  EXPECT_FALSE(doc.find("/copy/x").own_positions());
  EXPECT_TRUE(doc.find("/use/y").own_positions());
  EXPECT_EQ(doc.find("/use/x").key_mark().line, 3);
  // A missing path gives a node that tests false.
  EXPECT_FALSE(doc.find("/nothing/here"));
}

TEST(YamlRead, AliasBombIsRefused) {
  // Each of the eleven lists holds ten entries, and each from b to k names the one before ten
  // times, so k stands for 10^11 scalars; reading must be refused, not expanded.
  std::string text = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  char prev = 'a';
  for (char c = 'b'; c <= 'k'; ++c, ++prev) {
    text += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 10; ++i) text += std::string(i ? ", *" : "*") + prev;
    text += "]\n";
  }
  EXPECT_THROW(yaml_load(text), ParseError);
}

TEST(YamlRead, TextCopiedThroughAliasesIsBounded) {
  // One large text named a thousand times: few nodes, much memory. The
  // refusal names the alias that passes the limit and comes before the
  // copies pile up.
  const size_t text_bytes = 1024 * 1024;
  std::string doc = "big: &big " + std::string(text_bytes, 'x') + "\ncopies:\n";
  for (int i = 0; i < 1000; ++i) doc += "- *big\n";
  // The limit grows with the size of the text, and never falls below the floor.
  const size_t limit = std::max(limits::kYamlExpandedBytesFloor, limits::kYamlExpandedBytesFactor * doc.size());
  // Each copy adds 1 MiB of text, so the copy that passes is the one after limit / text_bytes
  // whole copies.
  const int passing_copy = static_cast<int>(limit / text_bytes) + 1;
  auto start = std::chrono::steady_clock::now();
  try {
    yaml_load(doc);
    ADD_FAILURE() << "no error";
  } catch (const ParseError& e) {
    // limit >> 20 gives the limit in whole MB, as the message states it.
    EXPECT_EQ(std::string(e.what()),
              "alias *big expands the document beyond " + std::to_string(limit >> 20) + " MB");
    EXPECT_EQ(e.line, 2 + passing_copy);
    EXPECT_EQ(e.column, 3);
  }
  // Finishing within two seconds shows that the refusal comes before the copies are made.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0);

  // Below the limit the same pattern reads, keys included in the count.
  std::string fine = "k: &k {" + std::string(1000, 'k') + ": v}\nl: [*k, *k, *k]\n";
  // Three copies of a map with a 1000-byte key stay well within the limit.
  EXPECT_EQ(yaml_load(fine)["l"].size(), 3u);
  // The same 1 MiB as a key instead of a value, copied up to 100 times, must also pass the limit,
  // so keys are counted too.
  std::string keys = "k: &k\n  ? " + std::string(text_bytes, 'k') + "\n  : v\nl:\n";
  for (int i = 0; i < 100; ++i) keys += "- *k\n";
  try {
    yaml_load(keys);
    ADD_FAILURE() << "no error";
  } catch (const ParseError& e) {
    // rfind at position 0 checks that the message begins with this text.
    EXPECT_EQ(std::string(e.what()).rfind("alias *k expands the document beyond", 0), 0u) << e.what();
  }
}

TEST(YamlRead, DeepNestingIsRefused) {
  std::string fine = std::string(900, '[') + std::string(900, ']');
  EXPECT_NO_THROW(yaml_load(fine));
  std::string deep = std::string(200000, '[') + std::string(200000, ']');
  try {
    yaml_load(deep);
    ADD_FAILURE() << "no error";
  } catch (const ParseError& e) {
    EXPECT_EQ(e.line, 1);
    EXPECT_EQ(e.column, 1001);
  }
}

TEST(YamlRead, FileReading) {
  std::string path = ::testing::TempDir() + "/yaml_read_test.yaml";
  write_file(path, "k: v\n");
  EXPECT_EQ(yaml_load_file(path), Json({{"k", "v"}}));
  // A missing file throws Error rather than giving null.
  EXPECT_THROW(yaml_load_file(path + ".missing"), Error);
}

}  // namespace
}  // namespace qv
