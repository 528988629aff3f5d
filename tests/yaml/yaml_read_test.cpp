// Reading: scalar resolution, anchors, aliases and merge keys, repeated
// keys, error positions and node positions.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "core/text.h"
#include "yaml/python_yaml.h"
#include "yaml/yaml.h"

namespace qv {
namespace {

Json value_of(const std::string& scalar) { return yaml_load("v: " + scalar + "\n").at("v"); }

struct ResolveCase {
  const char* text;
  Json expected;
};

TEST(YamlRead, PlainScalarsResolveByYaml11Rules) {
  const double inf = std::numeric_limits<double>::infinity();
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
    EXPECT_EQ(got.type(), c.expected.type()) << "'" << c.text << "' gave " << got.dump();
  }
  Json nan = value_of(".NaN");
  ASSERT_TRUE(nan.is_number_float());
  EXPECT_TRUE(std::isnan(nan.get<double>()));
}

// The same texts through the reference reader, for every case that JSON can
// carry: our reading must agree with it.
TEST(YamlRead, ResolutionAgreesWithReferenceReader) {
  std::vector<std::string> scalars = {
      "~", "null", "", "True", "yes", "Off", "y", "n", "0", "-0", "+12", "0x1F", "017", "08", "0o17",
      "0b101", "1:30", "12:30:45", "1_000", "1.0", "1.", ".5", "-.5", "1.0e+20", "1e20", "1:30.5",
      "'yes'", "!!str 12", "!!int '12'", "18446744073709551615", "190:20:30.15", "1.0E-3", "abc # c", "! 12", "! '12'"};
  std::vector<std::string> texts;
  for (const auto& s : scalars) texts.push_back("v: " + s + "\n");
  auto reference = test::python_load_many(texts);
  for (size_t i = 0; i < texts.size(); ++i) {
    ASSERT_TRUE(reference[i].contains("ok")) << texts[i];
    EXPECT_EQ(yaml_load(texts[i]), reference[i]["ok"]) << texts[i];
  }
}

TEST(YamlRead, AnchorsAliasesAndMergeKeys) {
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
  EXPECT_EQ(doc["copy"], Json({{"a", 1}, {"b", 2}}));
  // Explicit keys win; merged keys come first.
  EXPECT_EQ(doc["one"].dump(), R"({"a":1,"b":5})");
  // Of a list of merged maps the earlier wins; explicit keys win over all.
  EXPECT_EQ(doc["many"].dump(), R"({"a":1,"b":20,"c":3,"x":0})");
  EXPECT_EQ(doc["inline"], Json({{"z", 26}}));
  EXPECT_EQ(doc["again"], Json({1, 2}));
  EXPECT_EQ(doc["hello"], "keyed by alias");
  EXPECT_EQ(yaml_load("k: &n 12\nv: *n\n&m 13 : x\nw: *m\n"), Json({{"k", 12}, {"v", 12}, {"13", "x"}, {"w", 13}}));
  auto reference = test::python_load_many({text});
  EXPECT_EQ(doc, reference[0]["ok"]);
}

TEST(YamlRead, RepeatedKeyKeepsFirstPositionAndLastValue) {
  Json doc = yaml_load("a: 1\nb: 2\na: 3\n");
  EXPECT_EQ(doc.dump(), R"({"a":3,"b":2})");
  auto marked = yaml_load_with_marks("a:\n  x: 1\n  y: 2\nb: 2\na:\n  z: 3\n");
  EXPECT_EQ(marked.data.dump(), R"({"a":{"z":3},"b":2})");
  EXPECT_EQ(marked.marks.count("/a/x"), 0u);
  EXPECT_EQ(marked.marks.at("/a/z").line, 6);
  EXPECT_EQ(marked.key_marks.at("/a").line, 5);
}

TEST(YamlRead, KeysAreTakenAsWritten) {
  Json doc = yaml_load("1: one\ntrue: t\n~: n\n'q': q\n0x10: h\n");
  EXPECT_EQ(doc.dump(), R"({"1":"one","true":"t","~":"n","q":"q","0x10":"h"})");
}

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

TEST(YamlRead, EmptyTextsAndFirstDocument) {
  EXPECT_TRUE(yaml_load("").is_null());
  EXPECT_TRUE(yaml_load("# only a comment\n").is_null());
  EXPECT_EQ(yaml_load("a: 1\n---\nb: 2\n"), Json({{"a", 1}}));
  EXPECT_EQ(yaml_load("\xef\xbb\xbf" "a: é\n"), Json({{"a", "é"}}));
}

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
  auto doc = yaml_load_with_marks(
      "schemas:\n"
      "  SALES:\n"
      "    tables:\n"
      "      custom:\n"
      "        a/b~c:\n"
      "          columns:\n"
      "          - name: ID\n"
      "            type: INT\n");
  auto at = [&](const std::string& ptr) {
    auto m = doc.marks.at(ptr);
    return std::make_pair(m.line, m.column);
  };
  EXPECT_EQ(at(""), std::make_pair(1, 1));
  EXPECT_EQ(at("/schemas"), std::make_pair(2, 3));
  EXPECT_EQ(at("/schemas/SALES/tables/custom/a~1b~0c/columns"), std::make_pair(7, 11));
  EXPECT_EQ(at("/schemas/SALES/tables/custom/a~1b~0c/columns/0"), std::make_pair(7, 13));
  EXPECT_EQ(at("/schemas/SALES/tables/custom/a~1b~0c/columns/0/type"), std::make_pair(8, 19));
  auto key = doc.key_marks.at("/schemas/SALES/tables/custom/a~1b~0c");
  EXPECT_EQ(std::make_pair(key.line, key.column), std::make_pair(5, 9));
  EXPECT_EQ(doc.key_marks.count("/schemas/SALES/tables/custom/a~1b~0c/columns/0"), 0u);
  // Every node has a mark and every member a key mark.
  size_t nodes = 0, members = 0;
  std::function<void(const Json&)> count = [&](const Json& j) {
    ++nodes;
    if (j.is_object()) members += j.size();
    if (j.is_structured())
      for (const auto& c : j) count(c);
  };
  count(doc.data);
  EXPECT_EQ(doc.marks.size(), nodes);
  EXPECT_EQ(doc.key_marks.size(), members);
}

TEST(YamlRead, MarksOfAliasesAndMerges) {
  auto doc = yaml_load_with_marks("base: &b {x: 1}\nuse:\n  <<: *b\n  y: 2\ncopy: *b\n");
  auto mark = [&](const std::string& ptr) { return std::make_pair(doc.marks.at(ptr).line, doc.marks.at(ptr).column); };
  EXPECT_EQ(mark("/use/x"), std::make_pair(3, 3));
  EXPECT_EQ(mark("/use/y"), std::make_pair(4, 6));
  EXPECT_EQ(mark("/copy"), std::make_pair(5, 7));
  EXPECT_EQ(doc.marks.count("/copy/x"), 0u);
}

TEST(YamlRead, AliasBombIsRefused) {
  std::string text = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  char prev = 'a';
  for (char c = 'b'; c <= 'k'; ++c, ++prev) {
    text += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 10; ++i) text += std::string(i ? ", *" : "*") + prev;
    text += "]\n";
  }
  EXPECT_THROW(yaml_load(text), ParseError);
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
  EXPECT_THROW(yaml_load_file(path + ".missing"), Error);
}

}  // namespace
}  // namespace qv
