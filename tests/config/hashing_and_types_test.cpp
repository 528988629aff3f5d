// Generated table identifiers, target column types and data type mapping.
#include <gtest/gtest.h>

#include <vector>

#include "config/discovery.h"
#include "config/type_mapping.h"
#include "log/log.h"

namespace qv {
namespace {

// The hash is s[0]*31^(n-1) + ... + s[n-1] in wrapping 32-bit arithmetic; for "abc", 97*961 +
// 98*31 + 99 = 96354, and an empty text gives 0.
TEST(JavaStringHash, WorkedValues) {
  struct Case { const char* text; std::int32_t expected; };
  const Case cases[] = {
      {"", 0},
      {"abc", 96354},
      {"S.T", 81273},
      {"dbo.orders", 2126719938},
      {"public.customers", -657108208},
      // Overflow wraps exactly like Java's int arithmetic.
      {"polygenelubricants", INT32_MIN},
      {"\xC3\xA9", 233},              // U+00E9 counts as one unit
      {"\xF0\x9F\x98\x80", 0x1F600},  // outside the BMP: the code point once
  };
  // The UTF-8 bytes are decoded to code points before hashing, so each multi-byte sequence counts
  // once.
  for (const Case& c : cases) EXPECT_EQ(compute_java_hashcode(c.text), c.expected) << c.text;
}

// The schema and table are joined with a dot and hashed, so ("S", "T") gives the hash of "S.T":
// 83*961 + 46*31 + 84 = 81273.
TEST(JavaStringHash, TableIdJoinsSchemaAndTable) {
  EXPECT_EQ(get_table_id("public", "customers"), -657108208);
  EXPECT_EQ(get_table_id("dbo", "orders"), 2126719938);
  EXPECT_EQ(get_table_id("S", "T"), 81273);
}

// A list, an object holding a "columns" list, or an object keyed by column name all work; each
// object gives dataType, or type when dataType is empty; other entries are skipped; case is kept,
// so INT and int both stay.
TEST(TargetColumnTypes, AcceptsEveryShape) {
  Json list = Json::parse(R"([{"dataType":"INT"},{"type":"VARCHAR"},{"dataType":"","type":"TEXT"},
                              {"dataType":"int"},{"name":"x"},"not a column"])");
  const std::set<std::string> expected{"INT", "VARCHAR", "TEXT", "int"};
  EXPECT_EQ(extract_target_column_types(list), expected);
  EXPECT_EQ(extract_target_column_types(Json{{"columns", list}}), expected);
  Json by_name = Json::object();
  // Builds the name-keyed shape, c0 to c5, from the same entries.
  for (size_t i = 0; i < list.size(); ++i) by_name["c" + std::to_string(i)] = list[i];
  EXPECT_EQ(extract_target_column_types(by_name), expected);
  EXPECT_TRUE(extract_target_column_types(Json()).empty());
  EXPECT_TRUE(extract_target_column_types(Json::object()).empty());
}

// A source and two targets built so that each step of the mapping is reachable.
const Json kSource = Json::parse(R"({
  "dataTypesMatrix": [
    {"quorviaDataType": "STRING",  "defaultType": "VARCHAR", "supportedTypes": ["VARCHAR", "CHAR"]},
    {"quorviaDataType": "INTEGER", "defaultType": "INTEGER", "supportedTypes": ["INTEGER", "INT4"]},
    {"quorviaDataType": "UUID",    "defaultType": "UUID",    "supportedTypes": ["UUID"]},
    {"quorviaDataType": "JSON",    "defaultType": "JSONB",   "supportedTypes": ["JSONB"]},
    {"quorviaDataType": "INTERVAL","defaultType": "INTERVAL","supportedTypes": ["INTERVAL"]},
    {"quorviaDataType": "XML",     "supportedTypes": ["XMLTYPE"]},
    {"quorviaDataType": "STRING",  "defaultType": "TEXT",    "supportedTypes": ["TEXT", "INT4"]}
  ]})");

// STRING is present, JSON has an empty default, CLOB appears twice, and UUID and INTERVAL are
// absent, so each fallback step is reached.
const Json kTarget = Json::parse(R"({
  "dataTypesMatrix": [
    {"quorviaDataType": "STRING",  "defaultType": "NVARCHAR", "supportedTypes": ["NVARCHAR"]},
    {"quorviaDataType": "INTEGER", "defaultType": "INT",      "supportedTypes": ["INT"]},
    {"quorviaDataType": "JSON",    "defaultType": "",         "supportedTypes": ["VARIANT"]},
    {"quorviaDataType": "CLOB",    "defaultType": "CLOB_FIRST"},
    {"quorviaDataType": "OBJECT",  "defaultType": "OBJECT"},
    {"quorviaDataType": "CLOB",    "defaultType": "NCLOB"}
  ],
  "dataTypeCompatibilityMatrix": {
    "text":       ["STRING", "UUID", "CLOB"],
    "structured": ["JSON", "MISSING", "OBJECT"],
    "late":       ["UUID", "INTEGER"],
    "temporal":   ["INTERVAL", "DURATION"],
    "after":      ["INTERVAL", "INTEGER"]
  }})");

// The cases trace the order: a type already in the existing set is kept; otherwise the first
// source entry listing it gives the neutral type; the target default is used if set, else the
// first category holding the neutral type is searched for another member the target has, else the
// source default or the source type.
TEST(MapDataType, FollowsEachStep) {
  const Json no_string_target = Json::parse(
      R"({"dataTypesMatrix": [{"quorviaDataType": "INTEGER", "defaultType": "INT"}]})");
  const Json string_without_default = Json::parse(
      R"({"dataTypesMatrix": [{"quorviaDataType": "STRING", "supportedTypes": ["S"]}]})");
  struct Case {
    const char* what;
    std::string source_type;
    const Json* target;
    std::set<std::string> existing;
    std::string expected;
  };
  // INTERVAL stops at "temporal", whose DURATION is absent, although "after" holds INTEGER; UUID
  // takes "text" before "late".
  const std::vector<Case> cases = {
      {"supported type maps to the target default", "CHAR", &kTarget, {}, "NVARCHAR"},
      {"first source entry listing the type wins", "INT4", &kTarget, {}, "INT"},
      {"match on the neutral name", "INTEGER", &kTarget, {}, "INT"},
      {"existing target type is kept as-is", "CHAR", &kTarget, {"CHAR", "X"}, "CHAR"},
      {"existing type test is case-sensitive", "CHAR", &kTarget, {"char"}, "NVARCHAR"},
      {"unknown source type -> target STRING default", "GEOMETRY", &kTarget, {}, "NVARCHAR"},
      {"unknown type, target without STRING", "GEOMETRY", &no_string_target, {}, "GEOMETRY"},
      {"unknown type, STRING entry without default", "GEOMETRY", &string_without_default, {},
       "GEOMETRY"},
      {"type matching is case-sensitive", "char", &kTarget, {}, "NVARCHAR"},
      // UUID is missing on the target: the first category holding it is
      // "text"; STRING is its first other member the target has.
      {"compatibility group, first member the target has", "UUID", &kTarget, {}, "NVARCHAR"},
      // JSON has an entry with an empty default: "structured" skips MISSING
      // and takes OBJECT.
      {"empty target default goes to compatibility", "JSONB", &kTarget, {}, "OBJECT"},
      // INTERVAL's only category has no member on the target; later
      // categories are not tried.
      {"no member in the first category -> source default", "INTERVAL", &kTarget, {}, "INTERVAL"},
      {"source entry without default -> source type", "XMLTYPE", &kTarget, {}, "XMLTYPE"},
      {"absent target information -> source default", "CHAR", nullptr, {}, "VARCHAR"},
  };
  for (const Case& c : cases) {
    // A null pointer becomes a null Json, which stands for missing target info.
    const Json target = c.target ? *c.target : Json();
    EXPECT_EQ(map_data_type(c.source_type, kSource, target, c.existing), c.expected) << c.what;
  }
}

TEST(MapDataType, CompatibilityIndexTakesTheLastEntryOfANeutralType) {
  // "text" holds UUID; STRING is absent on this target, CLOB appears twice:
  // the later entry is the one the compatibility step uses.
  Json target = kTarget;
  // Dropping the STRING entry moves the "text" search past STRING and UUID to CLOB.
  target["dataTypesMatrix"].erase(0);
  EXPECT_EQ(map_data_type("UUID", kSource, target), "NCLOB");
}

// Only Warning and above reach the handler; it must be removed before lines goes out of scope,
// since the handler holds a reference to it.
TEST(MapDataType, LogsTheFallbacks) {
  std::vector<std::string> lines;
  int id = add_log_handler([&](LogLevel, const std::string& line) { lines.push_back(line); },
                           LogLevel::Warning);
  map_data_type("GEOMETRY", kSource, kTarget);
  map_data_type("INTERVAL", kSource, kTarget);
  remove_log_handler(id);
  ASSERT_EQ(lines.size(), 2u);
  // find is used, not equality, so text the logger puts before the level tag does not matter.
  EXPECT_NE(lines[0].find("WARNING - map_data_type: no source mapping for 'GEOMETRY'. Falling back "
                          "to target's STRING defaultType."),
            std::string::npos);
  EXPECT_NE(lines[1].find("map_data_type: no target mapping for quorviaDataType 'INTERVAL'. Using "
                          "source's defaultType."),
            std::string::npos);
}

}  // namespace
}  // namespace qv
