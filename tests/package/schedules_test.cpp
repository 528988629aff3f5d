// Scheduler jobs put back into the document: entity jobs on their entries
// (a new entry when the entity's name points elsewhere), group and pipeline
// jobs on the primary schema, the timing forms, and jobs that are left out.
#include <gtest/gtest.h>

#include "package/package_harness.h"
#include "package/schedule_attachment.h"
#include "package/schema_building.h"
#include "package/template_structure.h"

using qv::Json;
using namespace qv::package;
using qv::test::column;
using qv::test::single_entity;
using qv::test::yaml;

namespace {

struct Pipeline {
  Json entities = Json::array();
  GroupMaps groups;
};

// Entities of schemas B (first) and A, one table of B read by two entities.
Pipeline two_schemas() {
  Pipeline p;
  const Json cols = Json::array({column(1, "a", "INT")});
  p.entities.push_back(single_entity("B.ORDERS", "B", "ORDERS", "B", "ORDERS", cols));
  p.entities.push_back(single_entity("B.ORDERS_COPY", "B", "ORDERS", "B", "ORDERS_COPY", cols));
  p.entities.push_back(single_entity("A.ITEMS", "A", "ITEMS", "A", "ITEMS", cols));
  p.entities.push_back(single_entity("NOSCHEMA", "B", "NOSCHEMA", "B", "NOSCHEMA", cols));
  p.entities[0]["entityId"] = "e1";
  p.entities[1]["entityId"] = 2;
  p.entities[2]["entityId"] = "e3";
  p.entities[3]["entityId"] = "e4";
  p.groups = groups_from_answer(yaml("[{groupId: g1, name: Nightly}]"));
  return p;
}

Json export_with(const Pipeline& p, const Json& jobs) {
  TemplateModel model = build_schemas_from_entities(p.entities, p.groups);
  attach_schedules_from_jobs(jobs, build_entities_maps(p.entities), model, p.groups);
  return build_yaml_structure(model, p.groups.name_to_meta);
}

TEST(ScheduleExport, TimingForms) {
  struct Case {
    const char* job;
    const char* expected;
  } cases[] = {
      {"{id: 1, name: n, description: d, task_type: pipeline_start, cron_expression: '0 1 * * *', "
       "snapshot_write_method: INSERT, with_snapshot: true, enabled: false}",
       "{name: n, description: d, task_type: pipeline_start, with_snapshot: true, enabled: false, "
       "snapshot_write_method: INSERT, cron_expression: '0 1 * * *'}"},
      // A job timed by a schedule object keeps it even beside cron_expression: null.
      {"{task_type: pipeline_stop, cron_expression: null, schedule: {hour: 22}}",
       "{name: null, description: null, task_type: pipeline_stop, with_snapshot: false, enabled: true, "
       "schedule: {hour: 22}}"},
      {"{task_type: pipeline_stop, cron_expression: '5 * * * *', schedule: {hour: 22}, snapshot_write_method: ''}",
       "{name: null, description: null, task_type: pipeline_stop, with_snapshot: false, enabled: true, "
       "cron_expression: '5 * * * *'}"},
      {"{task_type: pipeline_stop, cron_expression: null}",
       "{name: null, description: null, task_type: pipeline_stop, with_snapshot: false, enabled: true, "
       "cron_expression: null}"},
      {"{task_type: pipeline_stop}",
       "{name: null, description: null, task_type: pipeline_stop, with_snapshot: false, enabled: true}"},
      {"{task_type: '', cron_expression: x}", "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(schedule_object(yaml(c.job)), yaml(c.expected)) << c.job;
}

TEST(ScheduleExport, JobsLandOnTheirLevel) {
  const Json jobs = yaml(R"(
- {id: 1, task_type: entity_start, entity_ids: [e1, "2"], cron_expression: '0 2 * * *'}
- {id: 2, task_type: entity_stop, entity_ids: e3, cron_expression: '0 3 * * *'}
- {id: 3, task_type: entity_start, entity_ids: [missing, e4], cron_expression: '0 4 * * *'}
- {id: 4, task_type: group_start, group_ids: ['*'], cron_expression: '0 5 * * *'}
- {id: 5, task_type: group_stop, group_ids: g1, cron_expression: '0 6 * * *'}
- {id: 6, task_type: group_stop, group_ids: [], cron_expression: '0 6 * * *'}
- {id: 7, task_type: group_start, group_ids: [g1, unknown-id], cron_expression: '0 7 * * *'}
- {id: 8, task_type: pipeline_start, cron_expression: '0 8 * * *'}
- {id: 9, task_type: maintenance_window, cron_expression: '0 9 * * *'}
- {id: 10, cron_expression: '0 10 * * *'}
)");
  const Json doc = export_with(two_schemas(), jobs);
  ASSERT_TRUE(doc.contains("schemas")) << doc.dump(2);
  std::vector<std::string> order;
  for (const auto& [k, v] : doc["schemas"].items()) order.push_back(k);
  EXPECT_EQ(order, (std::vector<std::string>{"B", "A"}));
  const Json& b = doc["schemas"]["B"];
  const Json& a = doc["schemas"]["A"];
  auto crons = [](const Json& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s["cron_expression"]);
    return out;
  };
  // Entity jobs: on ORDERS; the job for B.ORDERS_COPY lands on a new entry
  // ORDERS_COPY holding only its name, not on ORDERS@@2.
  EXPECT_EQ(crons(b["tables"]["custom"]["ORDERS"]["schedules"]), (std::vector<std::string>{"0 2 * * *"}));
  EXPECT_EQ(b["tables"]["custom"]["ORDERS_COPY"],
            yaml("{name: ORDERS_COPY, schedules: [{name: null, description: null, task_type: entity_start, "
                 "with_snapshot: false, enabled: true, cron_expression: '0 2 * * *'}]}"));
  EXPECT_FALSE(b["tables"]["custom"]["ORDERS@@2"].contains("schedules"));
  EXPECT_EQ(b["tables"]["whitelist"], yaml("[NOSCHEMA, ORDERS, ORDERS@@2, ORDERS_COPY]")) << "by character code";
  EXPECT_EQ(crons(a["tables"]["custom"]["ITEMS"]["schedules"]), (std::vector<std::string>{"0 3 * * *"}));
  // NOSCHEMA has no "." in its name: it is looked for under the primary
  // schema A, where it becomes a new entry.
  EXPECT_EQ(crons(a["tables"]["custom"]["NOSCHEMA"]["schedules"]), (std::vector<std::string>{"0 4 * * *"}));
  // Group and pipeline jobs on the primary schema A, although B comes first.
  EXPECT_FALSE(b.contains("group_schedules"));
  EXPECT_FALSE(b.contains("schedules"));
  ASSERT_EQ(a["group_schedules"].size(), 3u);
  EXPECT_EQ(a["group_schedules"][0]["group_ids"], yaml("['*']"));
  EXPECT_EQ(a["group_schedules"][1]["group_ids"], yaml("[Nightly]"));
  EXPECT_EQ(a["group_schedules"][2]["group_ids"], yaml("[Nightly, unknown-id]"));
  EXPECT_EQ(crons(a["schedules"]), (std::vector<std::string>{"0 8 * * *"}));
  // Section keys in their order.
  std::vector<std::string> keys;
  for (const auto& [k, v] : a.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"target", "sourceType", "targetType", "schedules", "group_schedules",
                                            "tables"}));
}

TEST(ScheduleExport, NothingWithoutSchemas) {
  Pipeline empty;
  EXPECT_EQ(export_with(empty, yaml("[{task_type: pipeline_start, cron_expression: x}]")), Json::object());
}

}  // namespace
