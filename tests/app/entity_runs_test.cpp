#include "app/entity_runs.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace qv
