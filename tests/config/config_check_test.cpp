// Near-miss suggestions and finding lines of the document check.
#include <gtest/gtest.h>

#include "config/config_check.h"

namespace qv {
namespace {

TEST(SuggestKey, CaseAndSmallTypos) {
  const std::vector<std::string> known = {"whitelist", "blacklist", "custom", "sourceTableName",
                                          "name", "type", "columns"};
  struct Case { const char* key; const char* expected; };
  const Case cases[] = {
      {"whiteList", "whitelist"},       {"sourcetablename", "sourceTableName"},
      {"SOURCETABLENAME", "sourceTableName"}, {"colums", "columns"},
      {"columsn", "columns"},           {"cutsom", "custom"},
      {"whitlist", "whitelist"},        {"blaklists", "blacklist"},
      {"nme", "name"},                  {"naem", "name"},
      {"comment", ""},                  {"id", ""},
      {"tpye_of", ""},                  {"xyz", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(suggest_key(c.key, known), c.expected) << c.key;
}

TEST(ConfigCheck, FindingsAreOrderedAndFormatted) {
  // The group warning is found after the whole document was read but is
  // listed at its place.
  auto findings = check_config_text(
      "dbo:\n  tables:\n    custom:\n      A: {groupId: g}\n      B: {snapshotWriteMethod: X}\n",
      "doc.yaml");
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_EQ(format_finding(findings[0]),
            "doc.yaml:4:20: warning: group 'g' has no entry under 'groups'; it is created on "
            "demand with an empty description and a random colour");
  EXPECT_EQ(format_finding(findings[1]),
            "doc.yaml:5:32: error: snapshotWriteMethod must be UPSERT or INSERT, not 'X'");
  EXPECT_TRUE(has_errors(findings));
  EXPECT_FALSE(has_errors({findings[0]}));
}

TEST(ConfigCheck, RepeatedKeysAreErrorsAtTheLaterKey) {
  struct Case {
    const char* what;
    const char* yaml;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"root key", "dbo: {target: a}\ndbo: {target: b}\n",
       {"d.yaml:2:1: error: duplicate key 'dbo' (first at line 1); the earlier value is ignored"}},
      {"three times, each naming the first",
       "dbo:\n  target: a\n  target: b\n  target: c\n",
       {"d.yaml:3:3: error: duplicate key 'target' (first at line 2); the earlier value is ignored",
        "d.yaml:4:3: error: duplicate key 'target' (first at line 2); the earlier value is ignored"}},
      {"inside a column, in flow style, beside another finding",
       "dbo:\n  tables:\n    custom:\n      A:\n        columns:\n        - {source: X, target: Y, source: Z, colour: red}\n",
       {"d.yaml:6:34: error: duplicate key 'source' (first at line 6); the earlier value is ignored",
        "d.yaml:6:45: error: unknown key 'colour' in column mapping"}},
      {"inside an anchored map copied twice: reported once, where it is written",
       "dbo:\n  target: a\n  customProperties:\n    source: &b {x: 1, x: 2}\n  tables:\n    custom:\n"
       "      A: {customProperties: {source: *b}}\n      B: {customProperties: {source: *b}}\n",
       {"d.yaml:4:23: error: duplicate key 'x' (first at line 4); the earlier value is ignored"}},
      {"a key written once per map is no repetition, nor is a merged one",
       "dbo:\n  target: a\n  tables:\n    custom:\n      A: {name: x}\n      B: {name: x, <<: {name: y}}\n", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const Finding& f : check_config_text(c.yaml, "d.yaml")) got.push_back(format_finding(f));
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

TEST(ConfigCheck, ChainsAreCountedOverTheWholeDocument) {
  // Two members in two schema sections form one chain: no finding.
  auto findings = check_config_text(
      "schemas:\n  a:\n    tables: {custom: {X: {chainId: c}}}\n  b:\n    tables: {custom: {Y: {chainId: c}}}\n",
      "doc.yaml");
  EXPECT_TRUE(findings.empty()) << format_finding(findings.front());
}

}  // namespace
}  // namespace qv
