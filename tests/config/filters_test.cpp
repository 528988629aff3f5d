// Filter clauses of a table entry turned into the hub's filter object.
#include <gtest/gtest.h>

#include "config/filters.h"
#include "log/log.h"

namespace qv {
namespace {

// STATUS appears twice (ids 7 and 10) so the lookup order shows, NOTYPE has no dataType, and
// charSet is null on the first column.
const Json kColumns = Json::parse(R"({"columns": [
  {"id": 7, "name": "STATUS", "position": 3, "dataType": "CHAR", "isPK": false,
   "isNullable": true, "charMaxLength": 10, "charSet": null, "collation": "C", "udtName": "bpchar"},
  {"id": 8, "name": "QTY", "dataType": "INT4"},
  {"id": 9, "name": "NOTYPE"},
  {"id": 10, "name": "STATUS", "dataType": "SHADOWED"}
]})");

// Source lists CHAR under STRING and INT4 under INTEGER; the target defaults NVARCHAR2 and NUMBER
// differ from both, so a mapped type is easy to tell from an unmapped one.
const Json kSourceInfo = Json::parse(R"({"dataTypesMatrix": [
  {"quorviaDataType": "STRING", "defaultType": "VARCHAR", "supportedTypes": ["CHAR"]},
  {"quorviaDataType": "INTEGER", "defaultType": "INTEGER", "supportedTypes": ["INT4"]}]})");
const Json kTargetInfo = Json::parse(R"({"dataTypesMatrix": [
  {"quorviaDataType": "STRING", "defaultType": "NVARCHAR2"},
  {"quorviaDataType": "INTEGER", "defaultType": "NUMBER"}]})");

// Wraps a JSON clause array under "clauses", the key process_filter_clauses reads.
Json clauses(const char* json) { return Json{{"clauses", Json::parse(json)}}; }

// The column object copies the discovery fields, adds isIdentity false and tableId from the third
// argument, and leaves out charSet because it is null.
TEST(FilterClauses, FullColumnObjectFromDiscovery) {
  OutputCapture capture;
  Json f = process_filter_clauses(
      clauses(R"([{"column": "STATUS", "operation": "Equals", "value": "A"}])"), kColumns, 42);
  Json expected = Json::parse(R"({"clauses": [{
    "column": {"id": 7, "name": "STATUS", "position": 3, "dataType": "CHAR", "isPK": false,
               "isIdentity": false, "isNullable": true, "tableId": 42, "charMaxLength": 10,
               "collation": "C", "udtName": "bpchar"},
    "operation": {"type": "Equals", "filterValue": "A"}}]})");
  EXPECT_EQ(f, expected);
  // Key order is part of the payload.
  EXPECT_EQ(f.dump(), expected.dump());
  auto printed = capture.printed_lines();
  ASSERT_FALSE(printed.empty());
  // The generated clause is printed as indented JSON, so the first printed line is the opening
  // brace.
  EXPECT_EQ(printed[0], "Generated filter clause: {");
}

// A type is mapped only when both source and target info are given; without a table id, no tableId
// key is written.
TEST(FilterClauses, TypesAreMappedOnlyWithBothNodeInfos) {
  OutputCapture capture;
  const Json config = clauses(R"([{"column": "STATUS", "operation": "Equals", "value": "A"},
                                   {"column": "QTY", "operation": "Gt", "value": 5},
                                   {"column": "NOTYPE", "operation": "Gt", "value": 5, "type": "int"}])");
  Json mapped = process_filter_clauses(config, kColumns, std::nullopt, kSourceInfo, kTargetInfo);
  // CHAR resolves to STRING and takes the target default NVARCHAR2; INT4 resolves to INTEGER and
  // takes NUMBER.
  EXPECT_EQ(mapped["clauses"][0]["column"]["dataType"], "NVARCHAR2");
  EXPECT_EQ(mapped["clauses"][1]["column"]["dataType"], "NUMBER");
  EXPECT_FALSE(mapped["clauses"][0]["column"].contains("tableId"));
  Json unmapped = process_filter_clauses(config, kColumns, std::nullopt, kSourceInfo, Json());
  EXPECT_EQ(unmapped["clauses"][0]["column"]["dataType"], "CHAR");
  // A column without dataType uses the clause's type.
  EXPECT_EQ(unmapped["clauses"][2]["column"]["dataType"], "int");
}

// Column lookup is case-sensitive, so "status" misses STATUS and gets the fallback: id 1, the
// name, the clause's type or "string", and tableId.
TEST(FilterClauses, UnknownColumnGetsMinimalObject) {
  OutputCapture capture;
  Json f = process_filter_clauses(
      clauses(R"([{"column": "status", "operation": "Equals", "value": "A", "type": "varchar"},
                  {"column": "GONE", "operation": "Equals", "value": "B"}])"),
      kColumns, 5);
  EXPECT_EQ(f["clauses"][0]["column"], Json::parse(R"({"id":1,"name":"status","dataType":"varchar","tableId":5})"));
  EXPECT_EQ(f["clauses"][1]["column"]["dataType"], "string");
  EXPECT_EQ(capture.printed_lines()[0],
            "Warning: Column 'status' not found in table columns, using minimal fallback");
}

// Each value becomes text: lists element by element, numbers in shortest round-trip form such as
// 1e+20, booleans as True and False, and null as an empty string.
TEST(FilterClauses, ValuesBecomeText) {
  OutputCapture capture;
  struct Case { const char* value; Json expected; };
  const Case cases[] = {
      {"[1, 2, 30]", Json::parse(R"(["1", "2", "30"])")},
      {"1.0", "1.0"},
      {"0.1", "0.1"},
      {"2.5e-07", "2.5e-07"},
      {"1e20", "1e+20"},
      {"123456789012.5", "123456789012.5"},
      {"true", "True"},
      {"[false, \"x\", -4]", Json::parse(R"(["False", "x", "-4"])")},
      {"null", ""},
  };
  for (const Case& c : cases) {
    // Column QTY with operation In and no table id; only the value changes between cases.
    Json clause = {{"column", "QTY"}, {"operation", "In"}, {"value", Json::parse(c.value)}};
    Json f = process_filter_clauses(Json{{"clauses", Json::array({clause})}}, kColumns);
    ASSERT_TRUE(f.is_object()) << c.value;
    EXPECT_EQ(f["clauses"][0]["operation"]["filterValue"], c.expected) << c.value;
  }
}

// Of four clauses only IsNull survives: Equals without a value warns, and clauses lacking column
// or operation are skipped.
TEST(FilterClauses, SkippedClausesAndNullResults) {
  OutputCapture capture;
  // IsNull needs no value; Equals without one is dropped.
  Json f = process_filter_clauses(
      clauses(R"([{"column": "QTY", "operation": "IsNull"},
                  {"column": "QTY", "operation": "Equals"},
                  {"operation": "Equals", "value": 1},
                  {"column": "QTY"}])"),
      kColumns);
  ASSERT_EQ(f["clauses"].size(), 1u);
  EXPECT_EQ(f["clauses"][0]["operation"], Json::parse(R"({"type": "IsNull"})"));
  auto printed = capture.printed_lines();
  auto has = [&](const std::string& line) {
    return std::find(printed.begin(), printed.end(), line) != printed.end();
  };
  EXPECT_TRUE(has("Warning: Missing value for operation Equals on column QTY"));
  EXPECT_TRUE(has(R"(Warning: Skipping invalid filter clause: {"operation":"Equals","value":1})"));

  // When no clause survives, the result is null, as it is for an empty object, a null config, or a
  // config without "clauses".
  EXPECT_TRUE(process_filter_clauses(clauses(R"([{"column": "QTY", "operation": "Equals"}])"),
                                     kColumns).is_null());
  EXPECT_TRUE(process_filter_clauses(Json::object(), kColumns).is_null());
  EXPECT_TRUE(process_filter_clauses(Json(), kColumns).is_null());
  EXPECT_TRUE(process_filter_clauses(Json{{"other", 1}}, kColumns).is_null());
}

TEST(FilterClauses, FirstColumnOfTheNameWins) {
  OutputCapture capture;
  Json f = process_filter_clauses(clauses(R"([{"column": "STATUS", "operation": "IsNotNull"}])"),
                                  kColumns);
  // Both entries are named STATUS; the earlier one, id 7, is used.
  EXPECT_EQ(f["clauses"][0]["column"]["id"], 7);
}

}  // namespace
}  // namespace qv
