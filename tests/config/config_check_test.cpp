// Near-miss suggestions and finding lines of the document check.
#include <gtest/gtest.h>

#include "config/config_check.h"

namespace qv {
namespace {

// Matching ignores case ("SOURCETABLENAME") and allows small slips: a missing letter ("nme"),
// swapped letters ("naem", "columsn"), or two slips ("blaklists"); keys with no near match, like
// "comment" or "tpye_of", get "".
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
  // Columns are 1-based and point at the value: "      A: {groupId: " is 19 characters, so g is at
  // 4:20; "      B: {snapshotWriteMethod: " is 31, so X is at 5:32.
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_EQ(format_finding(findings[0]),
            "doc.yaml:4:20: warning: group 'g' has no entry under 'groups'; it is created on "
            "demand with an empty description and a random colour");
  EXPECT_EQ(format_finding(findings[1]),
            "doc.yaml:5:32: error: snapshotWriteMethod must be UPSERT or INSERT, not 'X'");
  EXPECT_TRUE(has_errors(findings));
  // Warnings alone do not count as errors.
  EXPECT_FALSE(has_errors({findings[0]}));
}

TEST(ConfigCheck, RepeatedKeysAreErrorsAtTheLaterKey) {
  struct Case {
    const char* what;
    const char* yaml;
    std::vector<std::string> expected;
  };
  // The flow-style column is "        - {" (11 characters) plus "source: X, target: Y, " (22), so
  // the second source starts at column 34.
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
  // Two members sharing chainId c in different schema sections are counted together, which gives
  // no finding.
  EXPECT_TRUE(findings.empty()) << format_finding(findings.front());
}

// Sorting is by line, then column; findings at one place keep the order in which they were added.
TEST(FindingList, OrdersByPositionKeepingTheOrderAtOnePlace) {
  FindingList list;
  list.add(Severity::Warning, 5, 3, {"late"});
  // Message pieces are joined in order, giving "second line".
  list.add(Severity::Warning, 2, 9, {"second ", "line"});
  list.add(Severity::Warning, 2, 1, {"first"});
  list.add(Severity::Warning, 2, 9, {"same place, made later"});
  // An empty message still gives the full prefix, ending in "warning: ".
  list.add(Severity::Warning, 10, 1, {""});
  EXPECT_FALSE(list.has_errors());
  list.add(Severity::Error, 1, 1, {"an error"});
  EXPECT_TRUE(list.has_errors());
  list.sort_by_position();
  std::vector<std::string> lines;
  for (const Finding& f : list.findings("f.yaml")) lines.push_back(format_finding(f));
  const std::vector<std::string> expected = {
      "f.yaml:1:1: error: an error", "f.yaml:2:1: warning: first", "f.yaml:2:9: warning: second line",
      "f.yaml:2:9: warning: same place, made later", "f.yaml:5:3: warning: late", "f.yaml:10:1: warning: "};
  EXPECT_EQ(lines, expected);
}

// A document with thousands of findings of every kind the check makes in
// bulk, and some it makes out of document order: the compact list gives
// the same lines as the findings one by one, and writes them in pieces.
TEST(ConfigCheck, ManyFindingsPrintLikeFew) {
  std::string doc = "dbo:\n  target: dwh\n  tables:\n    custom:\n";
  std::vector<std::string> expected;
  int line = 5;
  for (int t = 0; t < 400; ++t) {
    const std::string name = "T" + std::to_string(t);
    doc += "      " + name + ":\n        columns:\n";
    line += 2;
    for (int c = 0; c < 20; ++c, line += 4) {
      doc += "        - source: C\n          target: D\n          targt: X\n          comment: y\n";
      expected.push_back("m.yaml:" + std::to_string(line + 2) +
                         ":11: error: unknown key 'targt' in column mapping; did you mean 'target'?");
      expected.push_back("m.yaml:" + std::to_string(line + 3) + ":11: error: unknown key 'comment' in column mapping");
    }
    // After T200's columns, groupId is written twice: the repeat is on line + 1 at column 9, and
    // its value at column 18 gives the group warning on the same line.
    if (t == 200) {
      // Found first (repeated) and last (group) but listed at their places.
      doc += "        groupId: nowhere\n        groupId: nowhere\n";
      expected.push_back("m.yaml:" + std::to_string(line + 1) +
                         ":9: error: duplicate key 'groupId' (first at line " + std::to_string(line) +
                         "); the earlier value is ignored");
      expected.push_back("m.yaml:" + std::to_string(line + 1) +
                         ":18: warning: group 'nowhere' has no entry under 'groups'; it is created on "
                         "demand with an empty description and a random colour");
      line += 2;
    }
  }
  std::vector<std::string> one_by_one;
  for (const Finding& f : check_config_text(doc, "m.yaml")) one_by_one.push_back(format_finding(f));
  ASSERT_EQ(one_by_one.size(), expected.size());
  // ASSERT inside the loop stops at the first differing line and reports its index.
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(one_by_one[i], expected[i]) << i;

  FindingList list = check_config_list(doc);
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(write_findings(list, "m.yaml", file));
  // After writing, the file position is at the end, so ftell gives the number of bytes written.
  std::string written(std::ftell(file), '\0');
  std::rewind(file);
  written.resize(std::fread(written.data(), 1, written.size(), file));
  std::fclose(file);
  std::string lines;
  for (const auto& l : expected) lines += l + "\n";
  // Over 1 MiB of text, which the test takes as enough to make write_findings write in more than
  // one piece.
  ASSERT_GT(lines.size(), 1u << 20);  // more than one piece
  EXPECT_TRUE(written == lines);

  // A syntax error is one finding.
  FindingList broken = check_config_list("a: [1,\n");
  ASSERT_EQ(broken.size(), 1u);
  EXPECT_EQ(format_finding(broken.finding(0, "b.yaml")), "b.yaml:2:1: error: did not find expected node content");
}

}  // namespace
}  // namespace qv
