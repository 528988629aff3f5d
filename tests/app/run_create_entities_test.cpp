// run_create_entities against the sandbox hub process: the captured log, the
// restored table-creation settings, and captures of overlapping calls.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "app/entity_runs.h"
#include "core/text.h"
#include "engine/create_all_entities.h"
#include "hub/hub_operations.h"
#include "support/sandbox_process.h"
#include "temp_dir.h"

namespace qv {
namespace {

using test::SandboxProcess;
using test::ScopedEnv;
using test::TempDir;

class RunCreateEntities : public ::testing::Test {
 protected:
  SandboxProcess hub;
  TempDir dir;
  ScopedEnv home{"HOME", dir.str()};
  ScopedEnv root{"QUORVIA_HOME", std::string(QV_BIN_DIR)};
  std::string token;

  void SetUp() override { token = authenticate(hub.base_url(), "demo", SandboxProcess::kDemoPassword, false, false); }

  std::string doc(const std::string& name, const std::string& text) {
    std::string path = (dir.path() / name).string();
    write_file(path, text);
    return path;
  }

  EngineResult run(const std::string& pipeline, const std::string& schema, const std::string& target,
                   const std::string& yaml, bool create_tables, std::vector<std::string>* lines) {
    std::mutex mu;
    return run_create_entities(token, hub.base_url(), pipeline, schema, target, "", "", yaml, true, 50, false,
                               create_tables, false, false,
                               [&](const std::string& line) {
                                 std::lock_guard<std::mutex> lock(mu);
                                 lines->push_back(line);
                               },
                               std::nullopt);
  }
};

TEST_F(RunCreateEntities, CapturesRecordsThenPrintedLinesAndRestoresSettings) {
  std::string yaml = doc("t.yaml", "public:\n  target: PUBLIC\n  tables:\n    whitelist: [customers]\n");
  for (std::optional<std::string> before : {std::optional<std::string>(), std::optional<std::string>("maybe")}) {
    ScopedEnv env("CREATE_TABLE_IF_NOT_EXISTS", before);
    set_create_table_if_not_exists(true);
    std::vector<std::string> lines;
    EngineResult r = run("7f3c1a20-crm-0001", "public", "PUBLIC", yaml, false, &lines);
    EXPECT_TRUE(r.success) << r.error.value_or("");
    EXPECT_EQ(get_env("CREATE_TABLE_IF_NOT_EXISTS"), before);
    EXPECT_TRUE(create_table_if_not_exists());
    ASSERT_FALSE(r.logs.empty());
    // The printed lines come after every record, in the order printed.
    ASSERT_GE(lines.size(), r.logs.size());
    std::vector<std::string> tail(lines.end() - static_cast<long>(r.logs.size()), lines.end());
    EXPECT_EQ(tail, r.logs);
    bool saw_record = false;
    for (size_t i = 0; i + r.logs.size() < lines.size(); ++i)
      if (lines[i].find("Starting entity creation for pipeline 7f3c1a20-crm-0001") != std::string::npos) saw_record = true;
    EXPECT_TRUE(saw_record);
  }
}

TEST_F(RunCreateEntities, EngineFailureGivesErrorAndRestoresSettings) {
  ScopedEnv env("CREATE_TABLE_IF_NOT_EXISTS", std::nullopt);
  hub.fail(Json{{"method", "PUT"}, {"path", "/config/entities$"}, {"status", 500}});
  std::string yaml = doc("t.yaml", "public:\n  target: PUBLIC\n  tables:\n    whitelist: [customers]\n");
  std::vector<std::string> lines;
  EngineResult r = run_create_entities(token, hub.base_url(), "7f3c1a20-crm-0001", "public", "PUBLIC", "", "", yaml,
                                       /*skip_errors=*/false, 50, false, true, false, false,
                                       [&](const std::string& l) { lines.push_back(l); }, std::nullopt);
  EXPECT_FALSE(r.success);
  ASSERT_TRUE(r.error);
  EXPECT_FALSE(r.error->empty());
  EXPECT_FALSE(get_env("CREATE_TABLE_IF_NOT_EXISTS").has_value());
}

TEST_F(RunCreateEntities, OverlappingCallsKeepTheirOwnCaptures) {
  std::string crm = doc("crm.yaml", "public:\n  target: PUBLIC\n  tables:\n    whitelist: [customers, orders]\n");
  std::string hr = doc("hr.yaml", "dbo:\n  target: hr\n  tables:\n    whitelist: [employees, departments]\n");
  std::vector<std::string> a, b;
  EngineResult ra, rb;
  std::thread ta([&] { ra = run("7f3c1a20-crm-0001", "public", "PUBLIC", crm, false, &a); });
  std::thread tb([&] { rb = run("7f3c1a20-hr-0004", "dbo", "hr", hr, false, &b); });
  ta.join();
  tb.join();
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  for (const auto& l : a) EXPECT_EQ(l.find("7f3c1a20-hr-0004"), std::string::npos) << l;
  for (const auto& l : b) EXPECT_EQ(l.find("7f3c1a20-crm-0001"), std::string::npos) << l;
  for (const auto& l : ra.logs) EXPECT_EQ(l.find("employees"), std::string::npos) << l;
  for (const auto& l : rb.logs) EXPECT_EQ(l.find("customers"), std::string::npos) << l;
}

}  // namespace
}  // namespace qv
