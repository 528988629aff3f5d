/*
 * Tests three things: how an engine result is judged as success or failure with an error text; how
 * upload workspace paths are hidden in messages behind the upload's name or "[upload]"; and how a
 * run is refused for an upload whose check found errors. The last test registers the upload in the
 * process-wide state() and compares the run view before and after, so no run may appear from the
 * refused request.
 */
#include "app/entity_runs.h"

#include <gtest/gtest.h>

#include "app/session_state.h"
#include "core/text.h"
#include "temp_dir.h"

namespace qv {
namespace {

TEST(EngineResult, SuccessAndErrorRules) {
  struct Case {
    Json result;
    bool success;
    std::optional<std::string> error;
  };
  for (const auto& c : std::vector<Case>{
           {nullptr, true, std::nullopt},
           {Json::object(), true, std::nullopt},
           {Json{{"success", true}, {"errors", Json::array()}}, true, std::nullopt},
           {Json{{"success", false}, {"error", "hub down"}}, false, "hub down"},
           {Json{{"errors", Json::array({"t1 failed", "t2 failed"})}}, false, "t1 failed; t2 failed"},
           {Json{{"success", true}, {"errors", Json::array({"x"})}, {"error", "first"}}, false, "first"},
           {Json{{"success", false}}, false, ""},
       }) {
    auto [success, error] = judge_engine_result(c.result);
    EXPECT_EQ(success, c.success) << c.result.dump();
    EXPECT_EQ(error, c.error) << c.result.dump();
  }
}

TEST(EntityRuns, MessagesNameTheUploadNeverItsWorkspacePath) {
  UploadedFile upload;
  upload.name = "pack.zip";
  upload.shown_name = "backup_sales.yaml";
  upload.path = "/home/op/.local/share/quorvia/automator/work/upload_9024b1aa/backup_sales.yaml";
  struct Case {
    std::string in, out;
  };
  // The full path becomes the shown name, and the upload directory becomes "[upload]" with the
  // rest of the path kept. Every occurrence is replaced.
  for (const auto& c : std::vector<Case>{
           {"No schemas found in YAML file: " + upload.path, "No schemas found in YAML file: backup_sales.yaml"},
           {"YAML file not found at " + upload.path + " (twice: " + upload.path + ")",
            "YAML file not found at backup_sales.yaml (twice: backup_sales.yaml)"},
           {"UDF_PATH not set; falling back to YAML directory: /home/op/.local/share/quorvia/automator/work/upload_9024b1aa",
            "UDF_PATH not set; falling back to YAML directory: [upload]"},
           {"Function source /home/op/.local/share/quorvia/automator/work/upload_9024b1aa/udf-7/Rules.java",
            "Function source [upload]/udf-7/Rules.java"},
           {"nothing to hide", "nothing to hide"},
       })
    EXPECT_EQ(hide_upload_paths(c.in, upload), c.out);
  upload.shown_name.clear();  // registered without one: the browser's name
  // Without a shown name, the full path falls back to the browser's name.
  EXPECT_EQ(hide_upload_paths(upload.path, upload), "pack.zip");
}

TEST(EntityRuns, AnUploadWithCheckErrorsStartsOnlyWhenAskedToRunAnyway) {
  UploadedFile upload;
  upload.name = "broken.yaml";
  upload.path = "/nowhere/broken.yaml";
  upload.check_errors = 2;
  RunRequest request;
  request.pipeline_id = "p";
  // The id returned by registration is what the run request refers to.
  request.yaml_file_id = state().register_upload(upload);
  auto before = state().run_view(LogSlice{});
  try {
    start_entity_creation_run(request);
    ADD_FAILURE() << "the run started";
  } catch (const RunRefused& e) {
    EXPECT_EQ(e.status, 400);
    // The message uses the upload's name, gives the number of errors found, and names the
    // runAnyway option.
    EXPECT_STREQ(e.what(),
                 "The check of broken.yaml found 2 errors: correct the document and upload it again, or ask to run "
                 "anyway (runAnyway)");
  }
  auto after = state().run_view(LogSlice{});  // nothing was registered
  // state() is shared by the whole process and may already hold a run, so the test compares
  // presence and id rather than expecting no run.
  EXPECT_EQ(after.has_value(), before.has_value());
  if (before && after) EXPECT_EQ(after->id, before->id);
}

}  // namespace
}  // namespace qv
