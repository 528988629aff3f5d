// Rules of column shaping and field functions that need no hub: list shapes,
// mapping pairs, key coercion, overrides, type canonicalisation, expressions.
#include <gtest/gtest.h>

#include "config/discovery.h"
#include "core/errors.h"
#include "engine/column_shaping.h"
#include "engine/create_all_entities.h"
#include "engine/field_function_utils.h"

using qv::Json;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The first element alone decides the shape. A source or target key, or plain name-to-name pairs,
// make a mapping list. A name with a type makes a whitelist, even when a later element looks like
// a mapping. A bare name, a string or an empty list is neither.
TEST(ColumnRules, ListShapeIsDecidedByTheFirstElement) {
  struct Case {
    const char* columns;
    bool mapping;
    bool whitelist;
  } cases[] = {
      {R"([{"source": "A", "target": "B"}])", true, false},
      {R"([{"ID": "ID"}])", true, false},
      {R"([{"target": "X", "expression": {"type": "Now"}}])", true, false},
      {R"([{"name": "A", "type": "int"}, {"source": "B"}])", false, true},
      {R"([{"name": "A"}])", false, false},
      {R"(["A"])", false, false},
      {R"([])", false, false},
  };
  for (const auto& c : cases) {
    Json columns = Json::parse(c.columns);
    EXPECT_EQ(qv::is_mapping_list(columns), c.mapping) << c.columns;
    EXPECT_EQ(qv::is_column_whitelist(columns), c.whitelist) << c.columns;
  }
}

// A source without a target maps to itself; a null source or an expression-only element gives no
// pair. In a plain map, string values pair up and a number becomes its text, while null, object,
// array and boolean values are skipped. A non-object gives nothing.
TEST(ColumnRules, MappingPairsOfEachElementShape) {
  struct Case {
    const char* element;
    Pairs pairs;
  } cases[] = {
      {R"({"source": "A", "target": "B"})", {{"A", "B"}}},
      {R"({"source": "A"})", {{"A", "A"}}},
      {R"({"source": null, "target": "B"})", {}},
      {R"({"target": "X", "expression": {"type": "Now"}})", {}},
      {R"({"ID": "ID", "NAME": "FULL_NAME"})", {{"ID", "ID"}, {"NAME", "FULL_NAME"}}},
      {R"({"A": null, "B": {"x": 1}, "C": [1], "D": true, "E": 7})", {{"E", "7"}}},
      {R"("A")", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(qv::mapping_pairs(Json::parse(c.element)), c.pairs) << c.element;
}

// A number counts as true when it is non-zero. Text counts as true for Y, yes or T, after trimming
// and ignoring case. A non-empty array counts as true. Null, empty text and unknown words are
// false.
TEST(ColumnRules, IsPkCoercion) {
  struct Case {
    Json value;
    bool expected;
  } cases[] = {{true, true},     {false, false}, {nullptr, false}, {1, true},   {0, false},
               {2.5, true},      {"Y", true},    {" yes ", true},  {"T", true}, {"N", false},
               {"false", false}, {"", false},    {"x", false},     {Json::array({1}), true}};
  for (const auto& c : cases) EXPECT_EQ(qv::coerce_is_pk(c.value), c.expected) << c.value.dump();
}

TEST(ColumnRules, KeysGivenAsTextsOrMaps) {
  // A key may be text, a map with a name, or a one-key map whose key is the column. {"name": ""}
  // has an empty name, so its key, name, is taken instead; the number 5 is dropped.
  Json entry = Json::parse(R"({"keys": ["Id", {"name": "Code"}, {"Region": {"name": "R"}}, {"name": ""}, 5]})");
  EXPECT_EQ(qv::key_names(entry), (std::vector<std::string>{"Id", "Code", "Region", "name"}));
  // keys_listed ignores case and looks only at the extracted names, so R, a value inside a map, is
  // not a key.
  EXPECT_TRUE(qv::keys_listed(entry, "ID"));
  EXPECT_TRUE(qv::keys_listed(entry, "code"));
  EXPECT_TRUE(qv::keys_listed(entry, "REGION"));
  EXPECT_FALSE(qv::keys_listed(entry, "R"));
  // A null keys value and a missing keys field both mean there are no keys.
  EXPECT_FALSE(qv::keys_listed(Json::parse(R"({"keys": null})"), "Id"));
  EXPECT_FALSE(qv::keys_listed(Json::object(), "Id"));
}

TEST(ColumnRules, OverridesAreKeyedByLowerCasedSourceName) {
  // The lookup name is source, then sourceName, then name, lower-cased; an empty targetDataType
  // gives no override.
  Json entry = Json::parse(R"json({"columns": [
    {"source": "Amount", "target": "AMT", "targetDataType": "NUMBER(12,2)", "charSet": "37"},
    {"name": "Label", "type": "varchar", "sourceName": "LBL", "charSet": null},
    {"name": "Code", "type": "char", "targetDataType": ""},
    {"name": "Note", "type": "varchar", "charSet": 1208}]})json");
  auto types = qv::target_type_overrides(entry);
  EXPECT_EQ(types, (std::map<std::string, std::string>{{"amount", "NUMBER(12,2)"}}));
  // A null charSet is kept as nullopt, which means remove; a number is kept as its text. Code has
  // no charSet and so no entry, which leaves three.
  auto sets = qv::charset_overrides(entry);
  ASSERT_EQ(sets.size(), 3u);
  EXPECT_EQ(sets["amount"], std::optional<std::string>("37"));
  EXPECT_EQ(sets["lbl"], std::nullopt);
  EXPECT_EQ(sets["note"], std::optional<std::string>("1208"));

  Json columns = Json::parse(R"([{"name": "AMOUNT", "charSet": "1208"}, {"name": "lbl", "charSet": "37"},
                                 {"name": "other", "charSet": "819"}])");
  // Matching ignores case: AMOUNT takes 37, lbl loses its charSet because its override is null,
  // and other has no override and keeps 819.
  qv::apply_charset_overrides(columns, entry, "T");
  EXPECT_EQ(columns[0]["charSet"], "37");
  EXPECT_FALSE(columns[1].contains("charSet"));
  EXPECT_EQ(columns[2]["charSet"], "819");
}

TEST(ColumnRules, CanonicalSpellingPrefersDefaultTypesOverSupportedTypes) {
  // varchar2 is the default of TEXT2 and is also among the supported types of STRING; the default
  // spelling VARCHAR2 wins. No default is named integer, so the trimmed input matches the
  // supported spelling Integer, which is returned.
  Json node = Json::parse(R"({"dataTypesMatrix": [
    {"quorviaDataType": "STRING", "defaultType": "NVARCHAR2", "supportedTypes": ["varchar2", "CLOB"]},
    {"quorviaDataType": "TEXT2", "defaultType": "VARCHAR2", "supportedTypes": []},
    {"quorviaDataType": "INTEGER", "defaultType": "NUMBER", "supportedTypes": ["Integer"]}]})");
  EXPECT_EQ(qv::canonicalize_target_type(std::string("varchar2"), node), std::optional<std::string>("VARCHAR2"));
  EXPECT_EQ(qv::canonicalize_target_type(std::string(" integer "), node), std::optional<std::string>("Integer"));
  EXPECT_EQ(qv::canonicalize_target_type(std::string("clob"), node), std::optional<std::string>("CLOB"));
  // An unknown type, a missing type and a node without the matrix all give nullopt.
  EXPECT_EQ(qv::canonicalize_target_type(std::string("BLOB"), node), std::nullopt);
  EXPECT_EQ(qv::canonicalize_target_type(std::nullopt, node), std::nullopt);
  EXPECT_EQ(qv::canonicalize_target_type(std::string("NUMBER"), Json()), std::nullopt);
}

TEST(ColumnRules, MissingColumnIdEndsWithTheCriticalMessage) {
  try {
    qv::require_column_id(Json::parse(R"({"name": "C1"})"), "ORDERS");
    FAIL() << "no error";
  } catch (const qv::Error& e) {
    EXPECT_STREQ(e.what(),
                 "CRITICAL ERROR: Column 'C1' in table ORDERS is missing 'id' field in Vantor API response. This "
                 "indicates a serious issue with the discovery API.");
  }
  // An id of 0 counts as present, not missing, and is returned as it is.
  EXPECT_EQ(qv::require_column_id(Json::parse(R"({"name": "C1", "id": 0})"), "T"), Json(0));
}

// Without a list, all four operations are allowed, and an empty list or a non-array value falls
// back to the same four. skipDeletion true then removes DELETE; a list that never held DELETE
// stays as it is.
TEST(EntitySettings, AllowedOperations) {
  struct Case {
    const char* props;
    const char* expected;
  } cases[] = {
      {R"({})", R"(["INSERT","DELETE","UPDATE","TRUNCATE"])"},
      {R"({"allowedOperations": ["INSERT"]})", R"(["INSERT"])"},
      {R"({"allowedOperations": [], "skipDeletion": true})", R"(["INSERT","UPDATE","TRUNCATE"])"},
      {R"({"allowedOperations": "INSERT", "skipDeletion": false})", R"(["INSERT","DELETE","UPDATE","TRUNCATE"])"},
      {R"({"allowedOperations": ["UPDATE"], "skipDeletion": true})", R"(["UPDATE"])"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qv::get_allowed_operations(Json::parse(c.props)), Json::parse(c.expected)) << c.props;
}

TEST(EntitySettings, TargetsWithoutTableCreation) {
  // Matching trims and ignores case; empty text and nullopt are not such targets.
  EXPECT_TRUE(qv::is_no_create_table_target(std::string("NoSQL")));
  EXPECT_TRUE(qv::is_no_create_table_target(std::string("  object store ")));
  EXPECT_TRUE(qv::is_no_create_table_target(std::string("OBJECT STORE")));
  EXPECT_FALSE(qv::is_no_create_table_target(std::string("SQL")));
  EXPECT_FALSE(qv::is_no_create_table_target(std::string("")));
  EXPECT_FALSE(qv::is_no_create_table_target(std::nullopt));
}

TEST(FieldFunctions, ExpressionsLoseUiKeysAndRenameCharsetInTypedMaps) {
  // A typed map is one with a type. In every typed map, at any depth and including list items, the
  // keys default, options, validationRegex, isTechnicalField and both user-input flags are
  // dropped, and charsetName becomes charset. The untyped plain map is copied unchanged.
  Json yaml = Json::parse(R"({"type": "Date2Str", "format": "yyyy", "default": 1, "options": [],
    "validationRegex": "x", "isTechnicalField": false, "requireUserInput": true, "requiresUserInput": true,
    "charsetName": "UTF-8",
    "inner": {"type": "Trim", "charsetName": "IBM037", "default": "d"},
    "plain": {"charsetName": "kept", "default": "kept"},
    "list": [{"type": "Upper", "options": 1}]})");
  Json hub = qv::normalize_field_function_expression(yaml);
  EXPECT_EQ(hub, Json::parse(R"({"type": "Date2Str", "format": "yyyy", "charset": "UTF-8",
    "inner": {"type": "Trim", "charset": "IBM037"},
    "plain": {"charsetName": "kept", "default": "kept"},
    "list": [{"type": "Upper"}]})"));
  // Key order is kept, the renamed key stays in its place.
  EXPECT_EQ(hub.begin().key(), "type");
  // The order is type, format, then charset: the renamed key takes the third place, where
  // charsetName stood.
  EXPECT_EQ(std::next(hub.begin(), 2).key(), "charset");
  // Converting back to YAML restores charsetName.
  EXPECT_EQ(qv::field_function_expression_to_yaml(hub)["charsetName"], "UTF-8");
  // An expression without a type normalises to null.
  EXPECT_TRUE(qv::normalize_field_function_expression(Json::parse(R"({"format": "x"})")).is_null());
}

TEST(FieldFunctions, OnePerTargetColumnFirstExpressionWins) {
  Json columns = Json::parse(R"([
    {"source": "a", "target": "A", "expression": {"type": "Upper"}},
    {"source": "b", "expression": {"type": "Lower"}},
    {"target": "a", "expression": {"type": "Trim"}},
    {"name": "C", "type": "int", "expression": {"type": "Abs"}},
    {"target": "MISSING", "expression": {"type": "Now"}},
    {"target": "D", "expression": {"format": "no type"}},
    {"target": "NOID", "expression": {"type": "Now"}}])");
  Json target_columns = Json::parse(R"([{"id": 1, "name": "A"}, {"id": 2, "name": "b"}, {"id": 3, "name": "",
    "alias": "c"}, {"id": 4, "name": "D"}, {"name": "NOID"}])");
  // Each entry names its column by target, else source, else name, and is matched to a target
  // column by name ignoring case or by alias. A gets Upper, and the later Trim for a is ignored. C
  // matches the alias c. MISSING has no column, D's expression has no type, and NOID's column has
  // no id, so none of these three appears.
  Json functions = qv::build_field_functions_for_entity_type(columns, target_columns, 77);
  EXPECT_EQ(functions, Json::parse(R"([
    {"columnId": 1, "tableOrObjectId": 77, "expression": {"type": "Upper"}},
    {"columnId": 2, "tableOrObjectId": 77, "expression": {"type": "Lower"}},
    {"columnId": 3, "tableOrObjectId": 77, "expression": {"type": "Abs"}}])"));
  // A null table id gives no functions at all.
  EXPECT_TRUE(qv::build_field_functions_for_entity_type(columns, target_columns, nullptr).empty());
}

TEST(FieldFunctions, AttachedToExportedEntriesOrAppendedAsTargetOnly) {
  Json entries = Json::parse(R"([{"source": "a", "target": "A"}])");
  Json functions = Json::parse(R"([
    {"columnId": 1, "tableOrObjectId": 9, "expression": {"type": "Upper", "charset": "UTF-8"}},
    {"columnId": 2, "tableOrObjectId": 9, "expression": {"type": "Now"}}])");
  Json target_columns = Json::parse(R"([{"id": 1, "name": "a"}, {"id": 2, "name": "LOADED", "dataType": "TIMESTAMP"}])");
  // Function 1 belongs to column a, which the entry for A matches when case is ignored, so its
  // expression is attached there with charset turned back into charsetName. Function 2 matches no
  // entry, so it is appended as a target-only entry whose type comes from the target column's
  // dataType.
  qv::attach_field_functions_to_column_entries(entries, functions, target_columns);
  EXPECT_EQ(entries, Json::parse(R"([
    {"source": "a", "target": "A", "expression": {"type": "Upper", "charsetName": "UTF-8"}},
    {"target": "LOADED", "expression": {"type": "Now"}, "type": "TIMESTAMP"}])"));
}

}  // namespace

namespace {

// Both halves of one shaping run, with the source side computed first.
struct Shaped {
  qv::SourceShape source;
  qv::TargetShape target;
};

// The inputs hold pointers to entry, discovered and a static empty node, so they are valid only
// during this call. Target shaping needs the source result, hence the order. The distinct table
// ids, 11 for the source and 22 for the target, let tests tell which id a result carries.
Shaped shape(const Json& entry, const Json& discovered, const Json& existing_answer = Json()) {
  static const Json no_node = Json::object();
  qv::ColumnShapingInputs in;
  in.entry = &entry;
  in.discovered = &discovered;
  in.source_node_info = &no_node;
  in.target_node_info = &no_node;
  in.table_name = "T";
  in.source_schema = "S";
  in.target_schema = "TS";
  in.target_table_name = "T";
  in.source_table_id = 11;
  in.target_table_id = 22;
  Shaped out;
  out.source = qv::shape_source_columns(in);
  qv::ExistingTarget existing;
  existing.answer = existing_answer;
  out.target = qv::shape_target_columns(in, out.source, existing);
  return out;
}

// Collects one member per column, with null where it is absent, so columns without the member
// still keep their place.
Json names(const Json& columns, const char* member = "name") {
  Json out = Json::array();
  for (const auto& c : columns) out.push_back(c.value(member, Json()));
  return out;
}

// isPK is given as N, as false and not at all; all three mean the column is not a key.
const Json kDiscovered = Json::parse(R"([
  {"id": 1, "name": "A", "dataType": "INT", "isPK": "N", "position": 1},
  {"id": 2, "name": "B", "dataType": "VARCHAR", "isPK": false, "position": 2},
  {"id": 3, "name": "C", "dataType": "INT", "position": 3}])");

TEST(ColumnShaping, KeysMissedByTheMappingAreTakenFromDiscoveryOrTheMappedColumns) {
  Json entry = Json::parse(R"({"keys": ["C", "X"], "columns": [{"source": "a", "target": "AA", "type": "INT"},
                                                               {"source": "X", "target": "XX"}]})");
  // The mapping for a finds A when case is ignored. X is not discovered but is mapped. The key C
  // is not mapped, so it is appended after the mapped columns.
  Shaped s = shape(entry, kDiscovered);
  EXPECT_EQ(names(s.source.source_columns), Json::parse(R"(["A", "X", "C"])"));
  EXPECT_EQ(names(s.source.source_columns, "isPK"), Json::parse(R"([false, true, true])"));
  // The undiscovered column: generated id, its place in the list, VARCHAR, nullable.
  EXPECT_EQ(s.source.source_columns[1]["id"], qv::get_table_id("S", "X"));
  EXPECT_EQ(s.source.source_columns[1]["position"], 2);
  EXPECT_EQ(s.source.source_columns[1]["dataType"], "VARCHAR");
  // Key columns follow the order of keys, not the order of the column list.
  EXPECT_EQ(names(s.source.key_columns), Json::parse(R"(["C", "X"])"));
  // Target columns follow discovery; the key C missed by the mapping is added.
  EXPECT_EQ(names(s.target.target_columns), Json::parse(R"(["AA", "C"])"));
  EXPECT_EQ(names(s.target.target_columns, "isPK"), Json::parse(R"([false, true])"));
  Json matrix_ids = Json::array();
  for (const auto& m : s.target.mapping_matrix) matrix_ids.push_back({m["sourceColumnId"], m["targetColumnId"]});
  // With no existing target, each target id equals its source id, so the generated id of X is
  // paired with itself.
  EXPECT_EQ(matrix_ids, Json::parse(R"([[1, 1], [)" + std::to_string(qv::get_table_id("S", "X")) + "," +
                                    std::to_string(qv::get_table_id("S", "X")) + R"(], [3, 3]])"));
}

TEST(ColumnShaping, ExpressionOnlyMappingsFallBackToDiscovery) {
  Json entry = Json::parse(R"({"columns": [{"target": "B", "expression": {"type": "Upper"}}]})");
  // An expression-only element gives no mapping pairs, so every discovered column is used; the
  // function lands on B's id 2 and on the target table id 22.
  Shaped s = shape(entry, kDiscovered);
  EXPECT_EQ(names(s.source.source_columns), Json::parse(R"(["A", "B", "C"])"));
  EXPECT_EQ(names(s.target.target_columns), Json::parse(R"(["A", "B", "C"])"));
  ASSERT_EQ(s.target.field_functions.size(), 1u);
  EXPECT_EQ(s.target.field_functions[0]["columnId"], 2);
  EXPECT_EQ(s.target.field_functions[0]["tableOrObjectId"], 22);
}

TEST(ColumnShaping, ExistingTargetColumnsGiveNamesIdsAndTypes) {
  Json existing = Json::parse(R"({"columns": [
    {"id": 7, "name": "a", "dataType": "NUMBER", "isPK": true, "isNullable": true, "charSet": "UTF8"},
    {"id": 8, "name": "c", "dataType": "", "isIdentity": true}]})");
  // Existing columns are matched to discovered ones with case ignored.
  Shaped s = shape(Json::object(), kDiscovered, existing);
  // Spelling, id and type of the existing column; keys from either side.
  EXPECT_EQ(names(s.target.target_columns), Json::parse(R"(["a", "B", "c"])"));
  EXPECT_EQ(s.target.target_columns[0]["id"], 7);
  EXPECT_EQ(s.target.target_columns[0]["dataType"], "NUMBER");
  // isPK comes from the existing column, even though discovery said N.
  EXPECT_EQ(s.target.target_columns[0]["isPK"], true);
  EXPECT_EQ(s.target.target_columns[0]["isNullable"], true);
  EXPECT_EQ(s.target.target_columns[0]["charSet"], "UTF8");
  EXPECT_EQ(s.target.target_columns[2]["id"], 8);
  EXPECT_EQ(s.target.target_columns[2]["isIdentity"], true);
  Json matrix_targets = Json::array();
  for (const auto& m : s.target.mapping_matrix) matrix_targets.push_back(m["targetColumnId"]);
  // B has no existing counterpart, so it keeps its discovered id 2.
  EXPECT_EQ(matrix_targets, Json::parse("[7, 2, 8]"));
}

TEST(ColumnShaping, KeyNamedNowhereEndsTheRun) {
  // A is discovered, but NOPE is neither discovered nor mapped, so shaping throws.
  Json entry = Json::parse(R"({"keys": ["A", "NOPE"]})");
  try {
    shape(entry, kDiscovered);
    FAIL() << "no error";
  } catch (const qv::Error& e) {
    EXPECT_NE(std::string(e.what()).find("CRITICAL ERROR: Key 'NOPE' not found in discovery or columns_def for table "
                                         "'T' in schema 'S'"),
              std::string::npos)
        << e.what();
  }
}

}  // namespace
