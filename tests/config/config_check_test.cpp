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

TEST(ConfigCheck, ChainsAreCountedOverTheWholeDocument) {
  // Two members in two schema sections form one chain: no finding.
  auto findings = check_config_text(
      "schemas:\n  a:\n    tables: {custom: {X: {chainId: c}}}\n  b:\n    tables: {custom: {Y: {chainId: c}}}\n",
      "doc.yaml");
  EXPECT_TRUE(findings.empty()) << format_finding(findings.front());
}

}  // namespace
}  // namespace qv
