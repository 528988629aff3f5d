// The check of an upload: the findings of `quorvia-config check` named by the
// upload's own name, the pipeline the document names, and the answer built
// from them.
#include "app/upload_check.h"

#include <gtest/gtest.h>

#include "config/config_check.h"
#include "core/limits.h"
#include "core/text.h"
#include "temp_dir.h"

namespace qv {
namespace {

TEST(UploadCheck, FindingsAreThoseOfTheCheckNamedByTheUploadsName) {
  struct Case {
    std::string what, text;
    int errors, warnings;
    int line, column;
    std::string message_part;
  };
  for (const auto& c : std::vector<Case>{
           {"misspelt key", "sales:\n  target: ANALYTICS\n  tables:\n    whiteList:\n      - orders\n", 1, 0, 4, 5,
            "unknown key 'whiteList' in tables; did you mean 'whitelist'?"},
           {"not YAML", "this is: [not yaml\n  {{{\n", 1, 0, 2, 3, "did not find expected"},
           {"plain text", "hello world\n", 1, 0, 1, 1, "must be a map of schema sections"},
           {"clean", "sales:\n  target: ANALYTICS\n", 0, 0, 0, 0, ""},
       }) {
    // The second argument is the shown name, used as the file of every finding.
    UploadCheck check = check_upload_text(c.text, "tables list.yaml");
    EXPECT_EQ(check.errors, c.errors) << c.what << " " << check.findings.dump();
    EXPECT_EQ(check.warnings, c.warnings) << c.what;
    // The same findings the command prints, in the same order.
    std::vector<Finding> reference = check_config_text(c.text, "tables list.yaml");
    ASSERT_EQ(check.findings.size(), reference.size()) << c.what;
    for (size_t i = 0; i < reference.size(); ++i) {
      const Json& f = check.findings[i];
      EXPECT_EQ(f["file"], "tables list.yaml");
      EXPECT_EQ(f["line"], reference[i].line);
      EXPECT_EQ(f["column"], reference[i].column);
      // The reference Severity maps to the strings "error" and "warning".
      EXPECT_EQ(f["severity"], reference[i].severity == Severity::Error ? "error" : "warning");
      EXPECT_EQ(f["message"], reference[i].message);
    }
    if (c.errors) {
      // Only the first finding's position and message part are checked against the case; the rest
      // are covered by the reference comparison above.
      EXPECT_EQ(check.findings[0]["line"], c.line) << c.what;
      EXPECT_EQ(check.findings[0]["column"], c.column) << c.what;
      EXPECT_NE(check.findings[0]["message"].get<std::string>().find(c.message_part), std::string::npos)
          << c.what << ": " << check.findings[0]["message"];
    }
  }
}

TEST(UploadCheck, StoredFileIsNamedByItsShownNameNeverItsPath) {
  test::TempDir dir;
  // The file is stored under a random-looking name, unlike the name shown to the user.
  const std::string path = (dir.path() / "9024b1.yaml").string();
  write_file(path, "sales:\n  target: X\n  tables:\n    whiteList: [a]\n");
  UploadCheck check = check_upload_file(path, "sales.yaml");
  ASSERT_EQ(check.errors, 1);
  // The real folder must not appear anywhere in the findings.
  EXPECT_EQ(check.findings.dump().find(dir.str()), std::string::npos);
  EXPECT_EQ(check.findings[0]["file"], "sales.yaml");
  // A missing file counts as one error, and its finding does not reveal the folder either.
  UploadCheck missing = check_upload_file((dir.path() / "gone.yaml").string(), "gone.yaml");
  EXPECT_EQ(missing.errors, 1);
  EXPECT_EQ(missing.findings.dump().find(dir.str()), std::string::npos);
}

TEST(UploadCheck, ManyFindingsAreCountedAllAndListedUpToTheLimit) {
  std::string text = "sales:\n  target: X\n  tables:\n    custom:\n";
  // Twenty-five more tables than the number of findings listed.
  const size_t n = limits::kUploadFindingsShown + 25;
  // Each table carries the misspelt key "colums", which the count check below expects to give one
  // finding per table.
  for (size_t i = 0; i < n; ++i) text += "      t" + std::to_string(i) + ":\n        colums: []\n";
  UploadCheck check = check_upload_text(text, "big.yaml");
  EXPECT_EQ(static_cast<size_t>(check.errors + check.warnings), n);
  // Every finding is counted, but only the first kLimit-many are listed.
  EXPECT_EQ(check.findings.size(), limits::kUploadFindingsShown);
}

TEST(UploadCheck, ThePipelineTheDocumentNames) {
  struct Case {
    std::string text;
    std::optional<std::string> pipeline;
  };
  // Worked cases: ' p-2 ' is trimmed to "p-2"; the number 42 becomes the string "42"; an empty id,
  // a missing key, a non-map exportMetadata, no exportMetadata at all and unreadable YAML all give
  // no pipeline.
  for (const auto& c : std::vector<Case>{
           {"exportMetadata:\n  pipelineId: 7f3c1a20-crm-0001\nsales:\n  target: X\n", "7f3c1a20-crm-0001"},
           {"exportMetadata:\n  pipelineId: ' p-2 '\nsales:\n  target: X\n", "p-2"},
           {"exportMetadata:\n  pipelineId: 42\nsales:\n  target: X\n", "42"},
           {"exportMetadata:\n  pipelineId: ''\nsales:\n  target: X\n", std::nullopt},
           {"exportMetadata:\n  exportedAt: now\nsales:\n  target: X\n", std::nullopt},
           {"exportMetadata: [1]\nsales:\n  target: X\n", std::nullopt},
           {"sales:\n  target: X\n", std::nullopt},
           {"exportMetadata: {pipelineId: p-3\n", std::nullopt},  // unreadable
       })
    EXPECT_EQ(check_upload_text(c.text, "d.yaml").pipeline_id, c.pipeline) << c.text;
}

TEST(UploadCheck, AnswerCarriesTheCheckAndThePipeline) {
  UploadCheck check = check_upload_text("exportMetadata:\n  pipelineId: p-1\nsales:\n  target: X\n  tabels: {}\n",
                                        "in.yaml");
  Json answer = upload_answer("f1", "pack.zip", "in.yaml", check);
  EXPECT_EQ(answer["fileId"], "f1");
  EXPECT_EQ(answer["filename"], "pack.zip");
  EXPECT_EQ(answer["configName"], "in.yaml");
  EXPECT_EQ(answer["pipelineId"], "p-1");
  EXPECT_EQ(answer["check"]["errors"], 1);
  EXPECT_EQ(answer["check"]["findings"][0]["line"], 5);
  // A default UploadCheck has no pipeline id, which the answer shows as null.
  EXPECT_TRUE(upload_answer("f", "a.yaml", "a.yaml", UploadCheck{})["pipelineId"].is_null());
}

}  // namespace
}  // namespace qv
