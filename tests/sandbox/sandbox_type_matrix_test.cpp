// The seeded node information must lead the type mapping through each of its
// branches with columns the seeded databases really have. The mapping rule is
// restated here in a few lines so the fixture is checked on its own.
#include <gtest/gtest.h>

#include <map>

#include "support/sandbox_process.h"

using qv::Json;
using qv::test::SandboxProcess;

namespace {

bool holds(const Json& list, const std::string& value) {
  // Exact element match; a missing or non-array list counts as not holding the value.
  if (!list.is_array()) return false;
  for (const auto& v : list)
    if (v == value) return true;
  return false;
}

// Source native type -> target native type, first-match rules throughout.
std::string map_type(const std::string& type, const Json& source, const Json& target) {
  // Both arguments are node-info answers; only their type matrices, and the target's compatibility
  // matrix, are read.
  const Json& src = source["dataTypesMatrix"];
  const Json& tgt = target["dataTypesMatrix"];
  const Json* entry = nullptr;
  // Takes the first source entry whose neutral type equals the column type or lists it in
  // supportedTypes; matching is case-sensitive, so "integer" finds no entry.
  for (const auto& e : src)
    if (e["quorviaDataType"] == type || holds(e.value("supportedTypes", Json::array()), type)) {
      entry = &e;
      break;
    }
  // With no source entry, the target's first STRING default is used; a STRING entry without a
  // default, or a target with no STRING entry, returns the type unchanged ("SS", "list<text>").
  if (!entry) {
    for (const auto& e : tgt)
      if (e["quorviaDataType"] == "STRING") return e.value("defaultType", type);
    return type;
  }
  std::string neutral = (*entry)["quorviaDataType"];
  // The first target entry with the same neutral type decides: a non-empty default is returned at
  // once, and an empty one falls through to the compatibility step.
  for (const auto& e : tgt)
    if (e["quorviaDataType"] == neutral) {
      if (!e.value("defaultType", "").empty()) return e["defaultType"];
      break;
    }
  std::map<std::string, std::string> by_neutral;
  // When several target entries share a neutral type, the later entry's default replaces the
  // earlier one in the map.
  for (const auto& e : tgt) by_neutral[e["quorviaDataType"]] = e.value("defaultType", "");
  // Only the first category holding the neutral type is searched, and its first other member with
  // a non-empty target default wins; JSONB maps to OBJECT this way.
  for (const auto& [category, members] : target["dataTypeCompatibilityMatrix"].items()) {
    if (!holds(members, neutral)) continue;
    for (const auto& m : members) {
      auto it = by_neutral.find(m.get<std::string>());
      if (m != neutral && it != by_neutral.end() && !it->second.empty()) return it->second;
    }
    break;
  }
  // Fallback when nothing in the target applies: the source entry's own default, or else the type
  // itself (INTERVAL stays INTERVAL).
  return entry->value("defaultType", type);
}

struct Case {
  const char* pipeline;
  const char* source_agent;
  const char* target_agent;
  const char* schema;
  const char* table;
  const char* column;
  const char* expected_source_type;
  const char* expected_target_type;
  // Label printed when the mapped type differs, naming the branch the row is meant to reach.
  const char* branch;
};

TEST(SandboxTypeMatrix, SeededColumnsReachEveryMappingBranch) {
  const Case cases[] = {
      {"7f3c1a20-crm-0001", "agt-crm-pg-src", "agt-wh-snow-tgt", "public", "customers", "first_name", "VARCHAR", "VARCHAR", "direct"},
      {"7f3c1a20-crm-0001", "agt-crm-pg-src", "agt-wh-snow-tgt", "public", "customers", "loyalty_points", "integer", "VARCHAR", "no source entry (case differs): target STRING"},
      {"7f3c1a20-crm-0001", "agt-crm-pg-src", "agt-wh-snow-tgt", "public", "customers", "age_group", "SMALLINT", "INTEGER", "neutral type missing: first compatible member"},
      {"7f3c1a20-crm-0001", "agt-crm-pg-src", "agt-wh-snow-tgt", "public", "customers", "profile", "JSONB", "OBJECT", "empty target default: compatibility"},
      {"7f3c1a20-crm-0001", "agt-crm-pg-src", "agt-wh-snow-tgt", "public", "customers", "membership", "INTERVAL", "INTERVAL", "no compatible member: source default"},
      {"7f3c1a20-erp-0002", "agt-erp-db2i-src", "agt-fin-ora-tgt", "ERPLIB", "CUSTMAST", "RATING", "DOUBLE", "BINARY_DOUBLE", "neutral name match"},
      {"7f3c1a20-erp-0002", "agt-erp-db2i-src", "agt-fin-ora-tgt", "ERPLIB", "CUSTMAST", "LSTUPD", "TIMESTMP", "TIMESTAMP", "supported type"},
      {"7f3c1a20-iot-0005", "agt-iot-cass-src", "agt-iot-kafka-tgt", "telemetry", "devices", "tags", "list<text>", "list<text>", "target without STRING"},
      {"7f3c1a20-sess-0006", "agt-sess-ddb-src", "agt-sess-redis-tgt", "default", "UserSessions", "roles", "SS", "SS", "STRING without default"},
      {"7f3c1a20-shop-0003", "agt-shop-mysql-src", "agt-events-mongo-tgt", "shop", "orders", "placed_at", "TIMESTAMP", "date", "relational to document"},
  };
  // One hub serves every row; the get lambda records a non-200 status but still returns the parsed
  // body.
  SandboxProcess hub;
  std::string token = hub.login_token();
  auto get = [&](const std::string& path) {
    auto r = hub.request("GET", path, nullptr, token);
    EXPECT_EQ(r.status, 200) << path << ": " << r.body;
    return r.json();
  };
  for (const auto& c : cases) {
    std::string base = std::string("/pipelines/") + c.pipeline + "/agents/";
    Json source = get(base + c.source_agent + "/discovery/node-info");
    Json target = get(base + c.target_agent + "/discovery/node-info");
    Json columns = get(base + c.source_agent + "/discovery/columns?tableschema=" + c.schema +
                       "&tablename=" + c.table);
    std::string type;
    // If several columns share the name, the last one's type is kept; a missing column leaves the
    // type empty.
    for (const auto& col : columns["columns"])
      if (col["name"] == c.column) type = col["dataType"];
    EXPECT_EQ(type, c.expected_source_type) << c.table << "." << c.column;
    EXPECT_EQ(map_type(type, source, target), c.expected_target_type) << c.branch;
  }
}

TEST(SandboxTypeMatrix, OracleListsVarchar2BeforeItsDefaultSpelling) {
  SandboxProcess hub;
  auto r = hub.request("GET", "/pipelines/7f3c1a20-erp-0002/agents/agt-fin-ora-tgt/discovery/node-info",
                       nullptr, hub.login_token());
  Json matrix = r.json()["dataTypesMatrix"];
  // listed takes the first entry listing lowercase varchar2, while spelled takes the last entry
  // whose default is VARCHAR2, which must come later.
  int listed = -1, spelled = -1;
  for (int i = 0; i < static_cast<int>(matrix.size()); ++i) {
    if (listed < 0 && holds(matrix[i]["supportedTypes"], "varchar2")) listed = i;
    if (matrix[i].value("defaultType", "") == "VARCHAR2") spelled = i;
  }
  ASSERT_GE(listed, 0);
  EXPECT_GT(spelled, listed);
}

}  // namespace
