// The sandbox hub's target tables and function compiler: statements in each
// relational dialect, non-relational targets refusing, the switch for
// targets that fold table names, and sources the compiler refuses.
#include <gtest/gtest.h>

#include "core/text.h"
#include "sandbox/create_table_dialects.h"
#include "sandbox/function_compiler.h"
#include "support/sandbox_suite.h"

using qv::Json;

namespace {

// Returns three columns: an integer key, a VARCHAR whose name holds a double quote, a bracket and
// a backtick to test each dialect's identifier escaping, and a NUMBER with precision and scale.
std::vector<qv::sandbox::Column> two_columns() {
  qv::sandbox::Column id;
  id.name = "id";
  id.type = "INTEGER";
  id.pk = true;
  id.nullable = false;
  id.length = 10;  // ignored: not a sized type
  qv::sandbox::Column name;
  name.name = "na\"me]`";
  name.type = "VARCHAR";
  name.length = 40;
  qv::sandbox::Column amount;
  amount.name = "amount";
  amount.type = "NUMBER";
  amount.precision = 12;
  amount.scale = 2;
  return {id, name, amount};
}

// Expected forms: quote-style dialects double the `"`, brackets double the `]`, backticks double
// the backtick; oracle and SQLServer name the key PK_<table>, mysql appends engine and charset,
// and bigquery marks the key NOT ENFORCED.
TEST(CreateTableDialects, EachRelationalTypeGetsItsOwnForm) {
  struct Case {
    const char* tag;
    const char* statement;
  } cases[] = {
      {"postgresql",
       "CREATE TABLE \"s\".\"t\" (\n  \"id\" INTEGER NOT NULL,\n  \"na\"\"me]`\" VARCHAR(40),\n  \"amount\" "
       "NUMBER(12,2),\n  PRIMARY KEY (\"id\")\n)"},
      {"oracle",
       "CREATE TABLE \"s\".\"t\" (\n  \"id\" INTEGER NOT NULL,\n  \"na\"\"me]`\" VARCHAR(40),\n  \"amount\" "
       "NUMBER(12,2),\n  CONSTRAINT \"PK_t\" PRIMARY KEY (\"id\")\n)"},
      {"SQLServer",
       "CREATE TABLE [s].[t] (\n  [id] INTEGER NOT NULL,\n  [na\"me]]`] VARCHAR(40),\n  [amount] NUMBER(12,2),\n  "
       "CONSTRAINT [PK_t] PRIMARY KEY ([id])\n)"},
      {"mysql",
       "CREATE TABLE `s`.`t` (\n  `id` INTEGER NOT NULL,\n  `na\"me]``` VARCHAR(40),\n  `amount` NUMBER(12,2),\n  "
       "PRIMARY KEY (`id`)\n) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4"},
      {"bigquery",
       "CREATE TABLE `s`.`t` (\n  `id` INTEGER NOT NULL,\n  `na\"me]``` VARCHAR(40),\n  `amount` NUMBER(12,2),\n  "
       "PRIMARY KEY (`id`) NOT ENFORCED\n)"},
  };
  for (const auto& c : cases) EXPECT_EQ(qv::sandbox::create_table_statement(c.tag, "s", "t", two_columns()), c.statement) << c.tag;
}

// compile_problem returns an empty optional when the source compiles; wants_flag says whether the
// declaration must take isSnapshot.
TEST(FunctionCompiler, ChecksTheDeclarationNotCommentsOrCalls) {
  const std::string previous =
      "public class F {\n  public Pair<MappingFunctionOperation, Map<String, Object>> onChange(Map<String, Object> "
      "n, Map<String, Object> o, MappingFunctionOperation op, Logger logger) { return null; }\n}\n";
  // current is previous with boolean isSnapshot inserted before the Logger parameter.
  const std::string current = qv::replace_all(previous, "op, Logger", "op, boolean isSnapshot, Logger");
  const std::string kotlin =
      "class K {\n  fun onChange(n: Map<String, Any?>, o: Map<String, Any?>, op: MappingFunctionOperation, "
      "isSnapshot: Boolean, logger: Logger) = Pair(op, n)\n}\n";
  struct Case {
    const char* name;
    std::string source;
    const char* type;
    bool wants_flag;
    bool compiles;
  } cases[] = {
      {"current on 2.3", current, "Java", true, true},
      {"previous on 2.3", previous, "Java", true, false},
      {"previous on 2.2", previous, "Java", false, true},
      {"current on 2.2", current, "Java", false, false},
      {"kotlin current", kotlin, "Kotlin", true, true},
      {"byte-order mark", "\xEF\xBB\xBF" + current, "Java", true, false},
      {"declaration only in a comment", "/* " + current + " */ class F { void g() { onChange(a, b); } }", "Java",
       true, false},
      {"java comment with an opener", "/* see /* old */\n" + current, "Java", true, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(!qv::sandbox::compile_problem(c.source, c.type, c.wants_flag).has_value(), c.compiles) << c.name;
}

class SandboxTargetTables : public qv::test::SandboxSuite {};

TEST_F(SandboxTargetTables, StatementsFollowTheTargetAndNonRelationalTargetsRefuse) {
  const Json columns = Json::array({{{"name", "ID"}, {"dataType", "NUMBER"}, {"numPrec", 10}, {"isPK", true}}});
  auto generate = [&](const std::string& pipeline, const std::string& schema) {
    return call("PUT", "/pipelines/" + pipeline + "/config/entities/schemas/" + schema +
                           "/tables/NEW_T/statements/create-table",
                {{"columns", columns}});
  };
  // Without numScale, a NUMBER with numPrec 10 becomes NUMBER(10,0), and the key column is NOT
  // NULL even though isNullable was never sent.
  EXPECT_EQ(generate("7f3c1a20-erp-0002", "FIN").body,
            "CREATE TABLE \"FIN\".\"NEW_T\" (\n  \"ID\" NUMBER(10,0) NOT NULL,\n  CONSTRAINT \"PK_NEW_T\" PRIMARY KEY "
            "(\"ID\")\n)");
  // The shop pipeline's target refuses with 400, and the body must name mongodb as not supporting
  // CREATE TABLE.
  const auto refused = generate("7f3c1a20-shop-0003", "shop_events");
  EXPECT_EQ(refused.status, 400);
  EXPECT_NE(refused.body.find("mongodb does not support CREATE TABLE"), std::string::npos) << refused.body;
}

TEST_F(SandboxTargetTables, TableNamesMatchExactlyUnlessTheTargetFoldsThem) {
  const std::string base = "/pipelines/7f3c1a20-crm-0001/config/entities/schemas/ANALYTICS/tables/";
  EXPECT_EQ(call("GET", base + "Customers").status, 404);
  // By default lookup is exact; with the setting on, case is ignored, but the whole name must
  // still match, so "Customer" answers 404.
  hub_->control("POST", "/__sandbox/settings", {{"targetTableNamesCaseInsensitive", true}});
  EXPECT_EQ(call("GET", base + "Customers").status, 200);
  EXPECT_EQ(call("GET", base + "CUSTOMERS").status, 200);
  EXPECT_EQ(call("GET", base + "Customer").status, 404);
}

}  // namespace
