// The template export's reading of stored entities into table entries:
// every member of a single-table entry, the values left out when they hold
// the hub's defaults, where an entity lands (schema, table, "@@" keys),
// column pairing, chains and filters.
#include <gtest/gtest.h>

#include "package/column_entries.h"
#include "package/filter_inversion.h"
#include "package/package_harness.h"
#include "package/schema_building.h"
#include "package/template_structure.h"

using qv::Json;
using namespace qv::package;
using qv::test::column;
using qv::test::single_entity;
using qv::test::yaml;

namespace {

// Builds GroupMaps from a list in the hub's group shape, as the hub would answer.
GroupMaps groups_of(const Json& list) { return groups_from_answer(list); }

// Runs both export steps: entities into the model, then the model into the document, resolving
// group ids through name_to_meta. With the default empty groups, no group name can be found.
Json document_of(const Json& entities, const GroupMaps& groups = {}) {
  TemplateModel model = build_schemas_from_entities(entities, groups);
  return build_yaml_structure(model, groups.name_to_meta);
}

// Fails with the first differing path from first_difference and prints the whole actual document;
// the do/while(0) makes the macro a single statement.
#define EXPECT_SAME_JSON(expected, actual)                                          \
  do {                                                                              \
    const std::string d = qv::test::first_difference((expected), (actual));         \
    EXPECT_TRUE(d.empty()) << d << "\nactual: " << (actual).dump(2);                \
  } while (0)

// Entity creation gives a target column the id of a same-named existing
// column, so two target columns can share an id; each source column is paired
// with the one of its own name, and a target type other than the source's is
// also written as targetDataType (what entity creation reads back).
TEST(TemplateEntries, TargetColumnsSharingAnIdArePairedByName) {
  // Source columns have ids 1, 4 and 5; the target list set below gives state and placed_at the
  // same id 4.
  Json e = single_entity("shop.orders", "shop", "orders", "shop_events", "orders",
                         Json::array({column(1, "id", "BIGINT", true), column(4, "state", "ENUM"),
                                      column(5, "placed_at", "TIMESTAMP")}));
  // agentEntities[0] is the source side and [1] the target side, as single_entity builds them.
  Json& target = e["agentEntities"][1];
  target["columns"] = Json::array({column(1, "_id", "string", true), column(4, "state", "string"),
                                   column(4, "placed_at", "date")});
  // The third matrix row now points placed_at at id 4, which two target columns carry. Pairing by
  // id alone would be ambiguous, so the name decides: state goes to state and placed_at to
  // placed_at, typed date.
  target["entityType"]["columnsMappingMatrix"][2]["targetColumnId"] = 4;
  // A document with one schema puts it at the top level, not under schemas.
  const Json columns = document_of(Json::array({e}))["shop"]["tables"]["custom"]["orders"]["columns"];
  ASSERT_EQ(columns.size(), 3u) << columns.dump();
  // Each row holds the source name, the target name, and the type expected both as type and as
  // targetDataType, since every target type here differs from its source type.
  const char* expected[][3] = {{"id", "_id", "string"}, {"state", "state", "string"}, {"placed_at", "placed_at", "date"}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(columns[i]["source"], expected[i][0]) << columns[i].dump();
    EXPECT_EQ(columns[i]["target"], expected[i][1]) << columns[i].dump();
    EXPECT_EQ(columns[i]["type"], expected[i][2]) << columns[i].dump();
    EXPECT_EQ(columns[i]["targetDataType"], expected[i][2]) << columns[i].dump();
  }
  // Same type on both sides: no targetDataType.
  Json same = single_entity("s.t", "s", "t", "d", "t", Json::array({column(1, "a", "INT")}));
  const Json plain = document_of(Json::array({same}))["s"]["tables"]["custom"]["t"]["columns"][0];
  EXPECT_EQ(plain["type"], "INT");
  EXPECT_FALSE(plain.contains("targetDataType")) << plain.dump();
}

// Sets every member the reader knows and compares the whole entry against the document below.
TEST(TemplateEntries, SingleTableEntityWithEveryMember) {
  Json e = single_entity("sales.orders", "sales", "orders", "DW", "ORDERS",
                         Json::array({column(1, "id", "INTEGER", true), column(2, "status", "VARCHAR", false, 20),
                                      column(3, "total", "NUMERIC")}));
  // Resolved to the group's name Orders through the groups passed at the end; the group itself is
  // written under groups.
  e["groupId"] = "g-1";
  Json& source = e["agentEntities"][0];
  Json& target = e["agentEntities"][1];
  // Only fetchSize reaches customProperties.source in the expected entry; ENTIRE_ROW and
  // partitionSettings are not written.
  source["entityType"] = {{"type", "Source"}, {"fetchSize", 500}, {"partitionSettings", {{"column", 1}}},
                          {"unchangedDataFilterType", "ENTIRE_ROW"}};
  // Keyed by the source table's qualified name; it becomes the entry's whereClause.
  source["tablesProperties"]["sales.orders"] = {{"whereClause", "status <> 'DRAFT'"}};
  // The charSet comes from the source column; columns without one are written with charSet null.
  source["columns"][1]["charSet"] = "UTF8";
  // Targets renamed through the matrix; the type is the target column's.
  target["columns"] = Json::array({column(1, "ID", "NUMBER", true), column(2, "STATUS", "VARCHAR2", false, 20),
                                   column(3, "TOTAL", "NUMBER")});
  Json& t = target["entityType"];
  // Flattened on export: column name and dataType become column and type, and the operation's type
  // and filterValue become operation and value.
  t["filter"] = {{"clauses", {{{"column", {{"name", "status"}, {"dataType", "VARCHAR2"}}},
                               {"operation", {{"type", "NotEquals"}, {"filterValue", "CANCELLED"}}}}}}};
  // A clause that already has type keeps it; the IsNull clause loses its filterValue.
  t["snapshotDeleteFilter"] = {{"clauses", {{{"column", {{"name", "total"}, {"type", "number"}}},
                                             {"operation", {{"type", "IsNull"}, {"filterValue", "x"}}}}}}};
  // A non-empty list of unlocked tables is written only as unlockedSchema: true.
  t["tablesWithUnlockedSchema"] = Json::array({77});
  // Written as a one-element udf list in customProperties.target.
  t["mappingFunctionInfo"] = {{"name", "OrderMapper"}, {"type", "Java"}};
  t["snapshotWritingConcurrency"] = 4;
  t["useBulkOperationsDuringCDC"] = true;
  // A false value is left out, like the false useBulkOperationsDuringCDC in the defaults test;
  // only the true value appears.
  t["useBulkOperationsWhileSnapshot"] = false;
  t["allowedOperations"] = Json::array({"INSERT", "UPDATE", "DELETE", "TRUNCATE"});
  // Column 2's expression keeps its type, with charset written as charsetName and default and
  // options dropped. Column 99 has no source column.
  t["fieldFunctions"] = Json::array(
      {{{"columnId", 2}, {"tableOrObjectId", 1},
        {"expression", {{"type", "Str2Str"}, {"charset", "UTF-8"}, {"default", "x"}, {"options", Json::array()}}}},
       {{"columnId", 99}, {"tableOrObjectId", 1}, {"expression", {{"type", "Now"}}}}});
  // Target column 99 with no source becomes an entry holding only target, expression and type.
  target["columns"].push_back(column(99, "LOADED_AT", "TIMESTAMP"));
  target["customProperties"] = {{"ttlValue", 5}};
  // Only key 1 names a column (id), so x and 42 drop out. The null separator is written as '-',
  // and an empty suffix is added.
  target["keyMapping"] = {{"keys", Json::array({1, "x", 42})}, {"prefix", "o-"}, {"separator", nullptr}};

  const Json expected = yaml(R"(
sales:
  target: DW
  sourceType: SQL
  targetType: SQL
  tables:
    whitelist: [orders]
    custom:
      orders:
        name: ORDERS
        entityName: sales.orders
        groupId: Orders
        keys: [id]
        whereClause: status <> 'DRAFT'
        columns:
        - {source: id, target: ID, type: NUMBER, targetDataType: NUMBER, dataLength: 0, numericPrecision: 0,
           numericScale: 0, isNullable: false, isPK: true, id: 1, ordinalPosition: 1, charSet: null}
        - {source: status, target: STATUS, type: VARCHAR2, targetDataType: VARCHAR2, dataLength: 20,
           numericPrecision: 0, numericScale: 0, isNullable: true, isPK: false, id: 2, ordinalPosition: 2,
           charSet: UTF8, expression: {type: Str2Str, charsetName: UTF-8}}
        - {source: total, target: TOTAL, type: NUMBER, targetDataType: NUMBER, dataLength: 0, numericPrecision: 0,
           numericScale: 0, isNullable: true, isPK: false, id: 3, ordinalPosition: 3, charSet: null}
        - {target: LOADED_AT, expression: {type: Now}, type: TIMESTAMP}
        filter:
          clauses:
          - {column: status, type: VARCHAR2, operation: NotEquals, value: CANCELLED}
        snapshotDeleteFilter:
          clauses:
          - {column: total, type: number, operation: IsNull}
        unlockedSchema: true
        documentKey: {prefix: o-, suffix: '', separator: '-', keys: [id]}
        customProperties:
          source: {fetchSize: 500}
          target:
            ttlValue: 5
            udf: [{name: OrderMapper, type: Java}]
            snapshotWritingConcurrency: 4
            useBulkOperationsDuringCDC: true
            allowedOperations: [INSERT, UPDATE, DELETE, TRUNCATE]
groups:
  Orders: {id: g-1, description: Big orders, color: '#ff0000ff'}
)");
  // The group's description and color are copied into the groups section under its name, with
  // groupId as id.
  const GroupMaps groups =
      groups_of(Json::array({{{"groupId", "g-1"}, {"name", "Orders"}, {"description", "Big orders"},
                              {"color", "#ff0000ff"}}}));
  EXPECT_SAME_JSON(expected, document_of(Json::array({e}), groups));
}

// Each value set here equals the hub's default, so none of it is written: the _default group, a
// concurrency of 1, false bulk flags, empty lists and a filter without clauses. keys is also
// absent, since column a is not a primary key.
TEST(TemplateEntries, HubDefaultsAreLeftOut) {
  Json e = single_entity("s.t", "s", "t", "s", "t", Json::array({column(1, "a", "INT")}));
  e["groupId"] = "_default";
  e["agentEntities"][0]["entityType"] = {{"type", "Source"}, {"unchangedDataFilterType", "ENTIRE_ROW"}};
  Json& t = e["agentEntities"][1]["entityType"];
  t["snapshotWritingConcurrency"] = 1;
  t["useBulkOperationsDuringCDC"] = false;
  t["tablesWithUnlockedSchema"] = Json::array();
  t["udf"] = Json::array();
  t["filter"] = {{"clauses", Json::array()}};
  const Json entry = document_of(Json::array({e}))["s"]["tables"]["custom"]["t"];
  for (const char* absent : {"groupId", "customProperties", "filter", "unlockedSchema", "whereClause", "documentKey",
                             "sourceTableName", "keys"})
    EXPECT_FALSE(entry.contains(absent)) << absent << " in " << entry.dump();
  // A snapshotWritingConcurrency of 4 and a reordered operation list are written.
  t["snapshotWritingConcurrency"] = 4;
  t["allowedOperations"] = Json::array({"INSERT", "UPDATE", "DELETE", "TRUNCATE"});
  // Only the two non-default values come back; the others still set to defaults stay out.
  const Json written = document_of(Json::array({e}))["s"]["tables"]["custom"]["t"]["customProperties"];
  EXPECT_EQ(written, yaml("target: {snapshotWritingConcurrency: 4, allowedOperations: [INSERT, UPDATE, DELETE, TRUNCATE]}"));
}

TEST(TemplateEntries, WhereEntitiesLand) {
  const Json cols = Json::array({column(1, "a", "INT")});
  // Removes table from both sides, so schema and table come from the entity name. HR.EMP.2024
  // splits at its first dot into schema HR and table EMP.2024, with the schema name also as
  // target. EMP has no dot and is skipped.
  auto without_table = [&](const std::string& name) {
    Json e = single_entity(name, "x", "y", "x", "y", cols);
    for (auto& a : e["agentEntities"]) a.erase("table");
    return e;
  };
  // An entity with an empty name, and the one-sided entity below with its target side erased, both
  // produce no entry.
  Json unnamed = single_entity("", "S", "Q", "S", "Q", cols);
  Json one_sided = single_entity("S.P", "S", "P", "S", "P", cols);
  one_sided["agentEntities"].erase(1);
  // Three entities read table ORDERS and get the keys ORDERS, ORDERS@@2 and ORDERS@@3 in entity
  // order. The fourth repeats the name S.ORDERS, so it replaces the first entry (name ORDERS_NEW)
  // and takes no new key.
  const Json entities = Json::array({single_entity("S.ORDERS", "S", "ORDERS", "S", "ORDERS", cols),
                                     single_entity("S.ORDERS_COPY", "S", "ORDERS", "S", "ORDERS_COPY", cols),
                                     single_entity("S.ORDERS_THIRD", "S", "ORDERS", "S", "ORDERS_3", cols),
                                     // the same entity again replaces its entry
                                     single_entity("S.ORDERS", "S", "ORDERS", "S", "ORDERS_NEW", cols),
                                     without_table("HR.EMP.2024"), without_table("EMP"), unnamed, one_sided});
  const Json doc = document_of(entities);
  ASSERT_TRUE(doc.contains("schemas")) << doc.dump(2);
  const Json& s = doc["schemas"]["S"]["tables"];
  EXPECT_EQ(s["whitelist"], yaml("[ORDERS, ORDERS@@2, ORDERS@@3]"));
  EXPECT_EQ(s["custom"]["ORDERS"]["name"], "ORDERS_NEW");
  // An @@ key is not the table's name, so those entries carry sourceTableName; the plain ORDERS
  // entry does not.
  EXPECT_EQ(s["custom"]["ORDERS@@2"]["sourceTableName"], "ORDERS");
  EXPECT_EQ(s["custom"]["ORDERS@@2"]["entityName"], "S.ORDERS_COPY");
  EXPECT_EQ(s["custom"]["ORDERS@@3"]["name"], "ORDERS_3");
  EXPECT_FALSE(s["custom"]["ORDERS"].contains("sourceTableName"));
  const Json& hr = doc["schemas"]["HR"];
  EXPECT_EQ(hr["target"], "HR");
  EXPECT_EQ(hr["tables"]["whitelist"], yaml("[EMP.2024]"));
  EXPECT_EQ(hr["tables"]["custom"]["EMP.2024"]["name"], "EMP.2024");
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc["schemas"].items()) keys.push_back(k);
  // Schemas appear in the order their entities are first met.
  EXPECT_EQ(keys, (std::vector<std::string>{"S", "HR"})) << "records in entity order; EMP and the rest skipped";
}

// explicit_column_entries takes source columns, target columns, the matrix and a table name.
// Without a matrix the entries come out in position order, numbered 1 to 3.
TEST(TemplateEntries, ColumnsArePairedInPositionOrder) {
  // Lists received out of order, with no matrix: position 1 pairs with 1.
  const Json sources = Json::array({column(3, "c", "DATE"), column(1, "a", "INT", true), column(2, "b", "TEXT")});
  const Json targets = Json::array({column(2, "B2", "VARCHAR"), column(3, "C3", "TIMESTAMP"), column(1, "A1", "NUMBER")});
  const Json entries = explicit_column_entries(sources, targets, Json::array(), "t");
  ASSERT_EQ(entries.size(), 3u);
  const char* expected[][3] = {{"a", "A1", "NUMBER"}, {"b", "B2", "VARCHAR"}, {"c", "C3", "TIMESTAMP"}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(entries[i]["source"], expected[i][0]);
    EXPECT_EQ(entries[i]["target"], expected[i][1]);
    EXPECT_EQ(entries[i]["type"], expected[i][2]);
    EXPECT_EQ(entries[i]["ordinalPosition"], static_cast<int>(i + 1));
  }
  // With a matrix, a column it does not cover keeps its own name and type;
  // one without a name or with a null id is left out.
  Json more = sources;
  // Left out: this column has a null id.
  more.push_back({{"id", nullptr}, {"name", "d"}});
  // Left out: this column has no name.
  more.push_back({{"id", 9}, {"dataType", "INT"}});
  const Json matrix = Json::array({{{"sourceColumnId", 1}, {"targetColumnId", 3}}});
  // The matrix maps a to C3, so it takes TIMESTAMP from that target. b and c are not covered and
  // keep their own names and types. Three entries remain.
  const Json paired = explicit_column_entries(more, targets, matrix, "t");
  ASSERT_EQ(paired.size(), 3u);
  EXPECT_EQ(paired[0]["target"], "C3");
  EXPECT_EQ(paired[0]["type"], "TIMESTAMP");
  EXPECT_EQ(paired[1]["target"], "b");
  EXPECT_EQ(paired[1]["type"], "TEXT");
}

// Older spellings are read: type when dataType is null, isPrimaryKey for isPK, and an id given as
// a string. a comes first at ordinalPosition 1, and its dataLength of 7 is used because
// charMaxLength is null.
TEST(TemplateEntries, OlderColumnNamesAndKeys) {
  const Json older = Json::array({{{"id", "2"}, {"name", "b"}, {"type", "CHAR"}, {"dataLength", 3},
                                   {"numericPrecision", 5}, {"numericScale", 1}, {"isPrimaryKey", true},
                                   {"ordinalPosition", 0}},
                                  {{"id", 1}, {"name", "a"}, {"dataType", nullptr}, {"type", "INT"}, {"isPK", false},
                                   {"charMaxLength", nullptr}, {"dataLength", 7}}});
  const Json entries = explicit_column_entries(older, older, Json::array(), "t");
  EXPECT_EQ(entries[0], yaml("{source: a, target: a, type: INT, dataLength: 7, numericPrecision: 0, numericScale: 0, "
                             "isNullable: false, isPK: false, id: 1, ordinalPosition: 1, charSet: null}"));
  EXPECT_EQ(entries[1]["dataLength"], 3);
  EXPECT_EQ(entries[1]["isPK"], true);
  // Only b is a key, through isPrimaryKey.
  EXPECT_EQ(key_column_names(older), (std::vector<std::string>{"b"}));
}

// The source columns list alternates a table header with that table's column list. HDR's second
// column has no name and is dropped. Each table becomes its own entry with the entity's name,
// chainId multitable_ plus the first table's name, and keys from its primary key columns. Targets
// pair with tables by position, and TS becomes the schema's target.
TEST(TemplateEntries, MultiTableEntityBecomesChainMembers) {
  const Json header1 = {{"id", 11}, {"name", "HDR"}, {"schema", "S"}};
  const Json header2 = {{"id", 12}, {"name", "DTL"}, {"schema", "S"}};
  Json members = Json::array({header1, Json::array({column(1, "h_id", "INT", true), {{"id", 2}}}), header2,
                              Json::array({column(1, "d_id", "INT", true), column(2, "h_id", "INT", true)})});
  Json source = {{"type", "MultiTable"},
                 {"entityType", {{"type", "Source"}}},
                 {"tables", Json::array({{{"id", 11}, {"name", "HDR"}, {"schema", "S"}},
                                         {{"id", 12}, {"name", "DTL"}, {"schema", "S"}}})},
                 {"columns", members},
                 {"tablesProperties", {{"S.DTL", {{"whereClause", "qty > 0"}}}}}};
  Json target = {{"type", "MultiTable"},
                 {"entityType", {{"type", "Target"}}},
                 {"tables", Json::array({{{"name", "T_HDR"}, {"schema", "TS"}}, {{"name", "T_DTL"}, {"schema", "TS"}}})}};
  Json entity = {{"entityName", "S.HDR"}, {"groupId", "g"}, {"agentEntities", Json::array({source, target})}};
  const GroupMaps groups = groups_of(Json::array({{{"groupId", "g"}, {"name", "Chains"}}}));
  const Json expected = yaml(R"(
S:
  target: TS
  sourceType: SQL
  targetType: SQL
  tables:
    whitelist: [DTL, HDR]
    custom:
      HDR:
        name: T_HDR
        entityName: S.HDR
        chainId: multitable_HDR
        groupId: Chains
        columns:
        - {name: h_id, type: INT, dataLength: 0, numericPrecision: 0, numericScale: 0, isNullable: false,
           isPK: true, id: 1, ordinalPosition: 1, charSet: null}
        keys: [h_id]
      DTL:
        name: T_DTL
        entityName: S.HDR
        chainId: multitable_HDR
        groupId: Chains
        columns:
        - {name: d_id, type: INT, dataLength: 0, numericPrecision: 0, numericScale: 0, isNullable: false,
           isPK: true, id: 1, ordinalPosition: 1, charSet: null}
        - {name: h_id, type: INT, dataLength: 0, numericPrecision: 0, numericScale: 0, isNullable: false,
           isPK: true, id: 2, ordinalPosition: 2, charSet: null}
        keys: [d_id, h_id]
        whereClause: qty > 0
groups:
  Chains: {id: g}
)");
  EXPECT_SAME_JSON(expected, document_of(Json::array({entity}), groups));
  // A chain without tables, or whose first table has no schema, is left out.
  Json empty = entity;
  // Either the empty table list or the first table missing its schema drops the whole chain, so
  // both together give an empty document.
  empty["agentEntities"][0]["tables"] = Json::array();
  Json no_schema = entity;
  no_schema["agentEntities"][0]["tables"][0].erase("schema");
  EXPECT_EQ(document_of(Json::array({empty, no_schema})), Json::object());
}

// A null filter or one without clauses gives an empty object. A column without dataType gets type
// string, and type wins over dataType. A missing filterValue writes no value, and clauses without
// a column name or not objects are dropped.
TEST(TemplateEntries, FilterInversion) {
  struct Case {
    const char* hub;
    const char* expected;
  } cases[] = {
      {"null", "{}"},
      {"{clauses: []}", "{}"},
      {"{clauses: [{column: {name: a}, operation: {type: Equals, filterValue: '1'}}]}",
       "{clauses: [{column: a, type: string, operation: Equals, value: '1'}]}"},
      {"{clauses: [{column: {name: a, dataType: INT}, operation: {type: In, filterValue: ['1', '2']}}]}",
       "{clauses: [{column: a, type: INT, operation: In, value: ['1', '2']}]}"},
      {"{clauses: [{column: {name: a, type: int, dataType: X}, operation: {type: IsNotNull}}]}",
       "{clauses: [{column: a, type: int, operation: IsNotNull}]}"},
      {"{clauses: [{column: {name: a}, operation: {type: Equals}}, {column: {}, operation: {type: Equals}}, 7]}",
       "{clauses: [{column: a, type: string, operation: Equals}]}"},
  };
  for (const auto& c : cases) EXPECT_EQ(invert_filter(yaml(c.hub)), yaml(c.expected)) << c.hub;
}

}  // namespace
