// Plan before apply against the in-process sandbox hub with the real entity
// creation: a plan changes nothing in the hub, a pipeline created from a
// document plans as unchanged, an edited document plans its changed members
// and new entities, a run limited to the differences sends only those, and
// the drift listing names what only the hub has.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "config/config_loader.h"
#include "core/text.h"
#include "engine/create_all_entities.h"
#include "hub/hub_operations.h"
#include "hub/pipelines_api.h"
#include "package/package_harness.h"
#include "package/planned_runs.h"
#include "yaml/yaml.h"
#include "support/test_data.h"

namespace fs = std::filesystem;
using qv::Json;
using qv::test::ExportHub;

namespace {

using qv::test::examples_dir;


struct PlanWorld {
  ExportHub hub;
  std::string pipeline;
  qv::test::TempDir work;

  explicit PlanWorld(const std::string& seed_pipeline) {
    Json seed = qv::parse_json(qv::read_file(std::string(QV_BIN_DIR) + "/sandbox_seed.json"));
    pipeline = qv::test::pipeline_like(hub.session(), ExportHub::pipeline(seed, seed_pipeline), "Planned");
  }

  // Runs every schema pair of the document with `settings`.
  void run(const qv::EngineSettings& settings, const std::string& path) {
    const auto [source_type, target_type] = qv::infer_agent_schema_types(hub.session(), pipeline);
    const qv::EngineDocument document{qv::yaml_load_file(path), path};
    for (const auto& pair : qv::extract_all_schemas_from_yaml(path)) {
      const Json result = qv::create_all_entities_main(settings, pipeline, pair.source, pair.target, source_type,
                                                       target_type, document, /*skip_errors=*/false);
      ASSERT_TRUE(result.is_object()) << pair.source << ": " << result.dump();
    }
  }
  qv::EngineSettings settings() { return qv::test::test_engine_settings(hub.session(), examples_dir() + "/functions"); }
  void apply(const std::string& path) { run(settings(), path); }
  Json plan(const std::string& path, bool list_hub_only = false) {
    const qv::EngineSettings planned = qv::package::plan_settings(settings());
    run(planned, path);
    return qv::package::finish_plan(planned, pipeline, list_hub_only);
  }
  // A copy of the document, changed, written beside the examples' functions.
  std::string edited(const std::string& path, const std::string& name, const std::function<void(Json&)>& change) {
    Json document = qv::yaml_load_file(path);
    change(document);
    const std::string out = (work.path() / name).string();
    qv::write_file(out, qv::yaml_dump(document));
    return out;
  }
  // Requests other than reads since the journal was last cleared.
  std::vector<std::string> changes() {
    std::vector<std::string> out;
    for (const auto& e : hub.hub().journal())
      if (e["method"] != "GET") out.push_back(e["method"].get<std::string>() + " " + e["path"].get<std::string>());
    return out;
  }
};

std::map<std::string, std::string> statuses(const Json& plan) {
  std::map<std::string, std::string> out;
  for (const auto& e : plan["entities"]) out[e["name"]] = e["status"];
  return out;
}

std::set<std::string> with_status(const Json& plan, const std::string& status) {
  std::set<std::string> out;
  for (const auto& e : plan["entities"])
    if (e["status"] == status) out.insert(e["name"].get<std::string>());
  return out;
}

// Every example: planned on an empty pipeline everything is new and nothing
// is sent; once applied, the same document plans as unchanged.
class PlanOfExample : public ::testing::TestWithParam<std::string> {};

TEST_P(PlanOfExample, NewBeforeApplyUnchangedAfter) {
  const std::string path = examples_dir() + "/" + GetParam();
  PlanWorld world(qv::yaml_load_file(path)["exportMetadata"]["pipelineId"].get<std::string>());
  world.hub.hub().clear_journal();
  const Json first = world.plan(path);
  if (HasFatalFailure()) return;
  EXPECT_EQ(world.changes(), std::vector<std::string>{});
  ASSERT_FALSE(first["entities"].empty());
  EXPECT_EQ(with_status(first, "new").size(), first["entities"].size()) << first.dump(2);

  world.apply(path);
  if (HasFatalFailure()) return;
  world.hub.hub().clear_journal();
  const Json second = world.plan(path);
  EXPECT_EQ(world.changes(), std::vector<std::string>{});
  EXPECT_EQ(with_status(second, "unchanged").size(), second["entities"].size()) << second.dump(2);
  EXPECT_TRUE(second["groups"].empty()) << second.dump(2);
  EXPECT_TRUE(second["tables"].empty()) << second.dump(2);
}

INSTANTIATE_TEST_SUITE_P(Examples, PlanOfExample,
                         ::testing::Values("crm_to_warehouse.yaml", "erp_to_finance.yaml", "hr_functions.yaml",
                                           "shop_to_mongodb.yaml", "telemetry_to_kafka.yaml"),
                         [](const auto& info) { return qv::split(info.param, '.')[0]; });

TEST(Plan, EditedDocumentPlansItsChangesAndOnlyChangesSendsThem) {
  const std::string path = examples_dir() + "/crm_to_warehouse.yaml";
  PlanWorld world("7f3c1a20-crm-0001");
  const std::string without_notes = world.edited(path, "without_notes.yaml", [](Json& d) {
    auto& whitelist = d["public"]["tables"]["whitelist"];
    whitelist.erase(std::remove(whitelist.begin(), whitelist.end(), Json("CustomerNotes")), whitelist.end());
  });
  world.apply(without_notes);
  if (HasFatalFailure()) return;

  const std::string changed = world.edited(path, "changed.yaml", [](Json& d) {
    d["public"]["tables"]["custom"]["orders"]["filter"]["clauses"][0]["value"] = "RETURNED";
  });
  const Json plan = world.plan(changed);
  const auto status = statuses(plan);
  EXPECT_EQ(status.at("CRM orders"), "changed") << plan.dump(2);
  EXPECT_EQ(with_status(plan, "changed"), std::set<std::string>{"CRM orders"}) << plan.dump(2);
  ASSERT_EQ(with_status(plan, "new").size(), 1u) << plan.dump(2);
  const std::string notes = *with_status(plan, "new").begin();
  EXPECT_NE(notes.find("CustomerNotes"), std::string::npos) << notes;
  for (const auto& e : plan["entities"])
    if (e["name"] == "CRM orders") EXPECT_EQ(e["members"], Json::array({"filter"})) << e.dump();

  // Applied with only the changes: entity requests carry those two only.
  world.hub.hub().clear_journal();
  const Json limited_plan = world.plan(changed);
  world.run(qv::package::only_changes_settings(world.settings(), limited_plan), changed);
  std::set<std::string> sent;
  for (const auto& e : world.hub.hub().journal())
    if (e["method"] == "PUT" && e["path"].get<std::string>().ends_with("/config/entities"))
      for (const auto& entity : e["body"]["entities"]) sent.insert(entity["entityName"].get<std::string>());
  EXPECT_EQ(sent, (std::set<std::string>{"CRM orders", notes}));
  for (const auto& c : world.changes())
    EXPECT_TRUE(c.starts_with("PUT ") && c.ends_with("/config/entities")) << "not an entity write: " << c;
  const Json after = world.plan(changed);
  EXPECT_EQ(with_status(after, "unchanged").size(), after["entities"].size()) << after.dump(2);

  // Drift of the first document against the pipeline: the notes entity is
  // only in the hub, the orders entity differs in its filter.
  const Json drift = world.plan(without_notes, /*list_hub_only=*/true);
  EXPECT_EQ(statuses(drift).at(notes), "only in the hub");
  EXPECT_EQ(statuses(drift).at("CRM orders"), "changed");
}

TEST(Plan, AReadOnlySessionRefusesChangesBeforeTheyLeave) {
  ExportHub hub;
  qv::HubSession session = hub.session();
  session.read_only = true;
  hub.hub().clear_journal();
  EXPECT_THROW(qv::create_pipeline(session, "Never", "refused"), qv::ChangeRefused);
  EXPECT_NO_THROW(qv::fetch_vantor(session, "/pipelines"));
  const Json journal = hub.hub().journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0]["method"], "GET");
}

}  // namespace
