// The template export against the in-process sandbox hub: the header, the
// kinds, groups and jobs read from the hub, type enrichment by discovery,
// and the pipeline document of the packages (export metadata, notification
// settings with and without secrets, skipped schedules, maintenance).
#include <gtest/gtest.h>

#include <regex>

#include "core/text.h"
#include "package/package_harness.h"
#include "package/pipeline_yaml.h"
#include "sandbox/in_process_hub.h"
#include "support/test_data.h"

using qv::Json;
using namespace qv::package;
using qv::test::column;
using qv::test::ExportHub;
using qv::test::yaml;

namespace {

using qv::test::kCrm;
using qv::test::kHr;

// Pipeline id of the seed pipeline used by KindsComeFromTheAgents, whose agents the test expects
// to give an SQL source kind and a NoSQL target kind.
const std::string kShop = "7f3c1a20-shop-0003";

// A stored CRM entity for public.<table> whose columns carry no data type.
Json legacy_entity(const std::string& id, const std::string& table, const std::vector<std::string>& names) {
  // Columns get ids counting from 1, and only the first is a key. None carries a dataType, so the
  // export has to fill types through discovery. For {"customer_id", "first_name",
  // "no_such_column"} the ids are 1, 2 and 3, with isPK true only for customer_id.
  Json cols = Json::array();
  int n = 0;
  for (const auto& name : names) cols.push_back({{"id", ++n}, {"name", name}, {"isPK", n == 1}});
  // single_entity gives source and target the same columns, so the target table has the source's
  // name under schema ANALYTICS.
  Json e = qv::test::single_entity("public." + table, "public", table, "ANALYTICS", table, cols);
  e["entityId"] = id;
  // Index 0 is the source and index 1 the target, the order single_entity builds them in; both
  // default agent ids are overwritten here.
  e["agentEntities"][0]["agentId"] = "agt-crm-pg-src";
  e["agentEntities"][1]["agentId"] = "agt-wh-snow-tgt";
  return e;
}

// The CRM pipeline with two legacy entities (one with a field function on a
// target-only column), a group and three jobs.
void crm_fixture(Json& seed) {
  // Throws std::runtime_error if the seed has no pipeline with this id.
  Json& crm = ExportHub::pipeline(seed, kCrm);
  // no_such_column gets no type back from discovery, so the expected document keeps its type null
  // while the other two columns become INTEGER and VARCHAR.
  Json customers = legacy_entity("ent-1", "customers", {"customer_id", "first_name", "no_such_column"});
  customers["groupId"] = "grp-1";
  Json orders = legacy_entity("ent-2", "orders", {"order_id", "status"});
  // The reference into orders is edited before orders is copied into the pipeline's entity array
  // below, so the edits reach the seed.
  Json& target = orders["agentEntities"][1];
  // A target-only column that has a type. It makes the orders table not wholly untyped, so
  // discovery skips it, and it is exported as a {target, expression, type} entry with no source.
  target["columns"].push_back({{"id", 9}, {"name", "LOADED"}, {"dataType", "TIMESTAMP"}});
  // Binds column 9 of table object 1 to the Now expression.
  target["entityType"]["fieldFunctions"] = yaml("[{columnId: 9, tableOrObjectId: 1, expression: {type: Now}}]");
  crm["entities"] = Json::array({customers, orders});
  // The export puts the name Customers in place of grp-1 in the table's groupId and in the group
  // job's group_ids.
  crm["groups"] = yaml("[{groupId: grp-1, name: Customers, description: '', color: '#112233ff'}]");
  // One entity job with a cron, one group job with a schedule map, and one job for a different
  // pipeline id, which must not show up in the export.
  seed["jobs"] = yaml(R"([
    {id: 1, task_type: entity_start, pipeline_id: 7f3c1a20-crm-0001, entity_ids: [ent-1], cron_expression: '0 2 * * *',
     name: Nightly, description: null, with_snapshot: false, enabled: true, snapshot_write_method: UPSERT},
    {id: 2, task_type: group_start, pipeline_id: 7f3c1a20-crm-0001, group_ids: [grp-1], schedule: {hour: 3},
     name: Groups, description: x, with_snapshot: true, enabled: true},
    {id: 3, task_type: pipeline_start, pipeline_id: 7f3c1a20-other, cron_expression: '0 4 * * *', name: Other}])");
}

std::vector<std::string> lines_of(const std::string& text) { return qv::split(text, '\n'); }

TEST(TemplateExport, CommandLineDocumentFromTheHub) {
  // The hub is built from the installed seed after crm_fixture has changed it.
  ExportHub hub(crm_fixture);
  const std::string text = export_template_text(hub.sources(), kCrm);
  const auto lines = lines_of(text);
  // Guards the fixed indexing of the ten header lines below.
  ASSERT_GT(lines.size(), 10u);
  // A header rule is "# " followed by 63 dashes.
  const std::string rule = "# " + std::string(63, '-');
  EXPECT_EQ(lines[0], rule);
  EXPECT_EQ(lines[1], "# Quorvia Automator - Pipeline Configuration Export");
  EXPECT_EQ(lines[2], rule);
  EXPECT_EQ(lines[3], std::string("# Vantor URL     : ") + qv::sandbox::InProcessHub::kBaseUrl);
  EXPECT_EQ(lines[4], "# Vantor version : 2.3.0.0 - build 7a328c2");
  EXPECT_EQ(lines[5], "# Pipeline ID     : " + kCrm);
  EXPECT_EQ(lines[6], "# Pipeline name   : CRM to Warehouse");
  // The export time changes on every run, so only its form is checked: UTC to the second, ending
  // in "(UTC)".
  EXPECT_TRUE(std::regex_match(lines[7], std::regex(R"(# Exported at     : \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ \(UTC\))")))
      << lines[7];
  EXPECT_EQ(lines[8], rule);
  // A blank line ends the header. Every header line starts with '#', so yaml(text) further down
  // parses the whole text.
  EXPECT_EQ(lines[9], "");

  // First_difference also compares member order, so this order is required. customers gets
  // discovered types, orders keeps null types, job 3 is absent, and the group job sits under the
  // schema as group_schedules.
  const Json expected = yaml(R"(
public:
  target: ANALYTICS
  sourceType: SQL
  targetType: SQL
  group_schedules:
  - {name: Groups, description: x, task_type: group_start, with_snapshot: true, enabled: true,
     schedule: {hour: 3}, group_ids: [Customers]}
  tables:
    whitelist: [customers, orders]
    custom:
      customers:
        name: customers
        entityName: public.customers
        groupId: Customers
        keys: [customer_id]
        columns:
        - {source: customer_id, target: customer_id, type: INTEGER, dataLength: 0, numericPrecision: 0,
           numericScale: 0, isNullable: false, isPK: true, id: 1, ordinalPosition: 1, charSet: null}
        - {source: first_name, target: first_name, type: VARCHAR, dataLength: 0, numericPrecision: 0,
           numericScale: 0, isNullable: false, isPK: false, id: 2, ordinalPosition: 2, charSet: null}
        - {source: no_such_column, target: no_such_column, type: null, dataLength: 0, numericPrecision: 0,
           numericScale: 0, isNullable: false, isPK: false, id: 3, ordinalPosition: 3, charSet: null}
        schedules:
        - {name: Nightly, description: null, task_type: entity_start, with_snapshot: false, enabled: true,
           snapshot_write_method: UPSERT, cron_expression: '0 2 * * *'}
      orders:
        name: orders
        entityName: public.orders
        keys: [order_id]
        columns:
        - {source: order_id, target: order_id, type: null, dataLength: 0, numericPrecision: 0,
           numericScale: 0, isNullable: false, isPK: true, id: 1, ordinalPosition: 1, charSet: null}
        - {source: status, target: status, type: null, dataLength: 0, numericPrecision: 0,
           numericScale: 0, isNullable: false, isPK: false, id: 2, ordinalPosition: 2, charSet: null}
        - {target: LOADED, expression: {type: Now}, type: TIMESTAMP}
groups:
  Customers: {id: grp-1, color: '#112233ff'}
)");
  const Json actual = yaml(text);
  // Returns the path of the first mismatch, or an empty string when the documents are equal.
  const std::string d = qv::test::first_difference(expected, actual);
  EXPECT_TRUE(d.empty()) << d << "\n" << text;
  // One discovery request: only the table whose every column lacks a type.
  int discoveries = 0;
  // The journal records every request the hub served. Only the discovery requests are counted, and
  // each must name the customers table.
  for (const auto& r : hub.hub().journal())
    if (r.value("path", "").find("/discovery/columns") != std::string::npos) {
      ++discoveries;
      EXPECT_EQ(r["query"]["tablename"], "customers");
    }
  EXPECT_EQ(discoveries, 1);
}

TEST(TemplateExport, EmptyPipelineIsAnEmptyMap) {
  // A pipeline with no entities at all.
  ExportHub hub([](Json& seed) { ExportHub::pipeline(seed, kCrm)["entities"] = Json::array(); });
  const std::string text = export_template_text(hub.sources(), kCrm);
  // The body begins after the first blank line. For an empty pipeline it is an empty YAML map plus
  // a newline.
  EXPECT_EQ(text.substr(text.find("\n\n") + 2), "{}\n");
}

TEST(TemplateExport, KindsComeFromTheAgents) {
  ExportHub hub([](Json& seed) {
    Json e = qv::test::single_entity("shop.orders", "shop", "orders", "shop", "orders",
                                     Json::array({column(1, "id", "INT", true)}));
    ExportHub::pipeline(seed, kShop)["entities"] = Json::array({e});
  });
  // The kinds come from the pipeline's agents, not from the columns. Both the text export and
  // pipeline_document are checked.
  const Json cli = yaml(export_template_text(hub.sources(), kShop));
  EXPECT_EQ(cli["shop"]["sourceType"], "SQL");
  EXPECT_EQ(cli["shop"]["targetType"], "NoSQL");
  const Json web = pipeline_document(hub.sources(), kShop, {});
  EXPECT_EQ(web["shop"]["targetType"], "NoSQL");
}

TEST(PipelineDocument, MetadataFirstAndNotificationsLast) {
  ExportHub hub(crm_fixture);
  // Default options: metadata and global configuration included, secrets masked, schedules kept.
  Json masked = pipeline_document(hub.sources(), kCrm, {});
  std::vector<std::string> keys;
  for (const auto& [k, v] : masked.items()) keys.push_back(k);
  // exportMetadata comes first and globalNotifications last, around the schema and groups entries.
  EXPECT_EQ(keys, (std::vector<std::string>{"exportMetadata", "public", "groups", "globalNotifications"}));
  EXPECT_EQ(masked["exportMetadata"], yaml("{pipelineId: 7f3c1a20-crm-0001, pipelineName: CRM to Warehouse}"));
  // The stored password is masked by default, while other notification fields such as host are
  // written as stored.
  EXPECT_EQ(masked["globalNotifications"]["password"], "*******");
  EXPECT_EQ(masked["globalNotifications"]["host"], "smtp.example.com");
  EXPECT_TRUE(masked["public"].contains("group_schedules"));

  // include_secrets writes the stored password. skip_schedules removes both the schema-level
  // group_schedules and the per-table schedules.
  PipelineYamlOptions options;
  options.include_secrets = true;
  options.skip_schedules = true;
  Json revealed = pipeline_document(hub.sources(), kCrm, options);
  EXPECT_EQ(revealed["globalNotifications"]["password"], "Smtp-Alerts-2024");
  EXPECT_FALSE(revealed["public"].contains("group_schedules"));
  EXPECT_FALSE(revealed["public"]["tables"]["custom"]["customers"].contains("schedules"));

  // With the global configuration excluded, the globalNotifications key is left out altogether,
  // not written empty.
  options.include_global_config = false;
  EXPECT_FALSE(pipeline_document(hub.sources(), kCrm, options).contains("globalNotifications"));
  // The text form: header, then the same document.
  const std::string text = export_pipeline_yaml(hub.sources(), kCrm, options);
  // rfind at position 0 is a prefix test: the text starts with the header rule.
  EXPECT_EQ(text.rfind("# ---", 0), 0u);
  // Parsing the text skips the header comments and gives exactly the document.
  EXPECT_EQ(yaml(text), pipeline_document(hub.sources(), kCrm, options));
}

TEST(PipelineDocument, MaintenanceIsRefusedAndFailuresPropagate) {
  // The default seed, in which the kHr pipeline is expected to be in maintenance.
  ExportHub hub;
  try {
    pipeline_document(hub.sources(), kHr, {});
    // Reached only if no exception was thrown.
    ADD_FAILURE() << "a pipeline in maintenance was exported";
  } catch (const PipelineInMaintenanceError& e) {
    EXPECT_STREQ(e.what(), "Pipeline 7f3c1a20-hr-0004 is currently in maintenance mode and cannot be backed up. "
                           "Exit maintenance mode on Vantor and try again.");
  }
  // A failed pipeline lookup means "not in maintenance"; a failed entity read fails.
  hub.hub().fail({{"path", "^/pipelines/7f3c1a20-crm-0001$"}, {"status", 500}});
  hub.hub().fail({{"path", "^/pipelines/7f3c1a20-crm-0001/entities$"}, {"status", 503}});
  EXPECT_THROW(pipeline_document(hub.sources(), kCrm, {}), qv::VantorRequestError);
}

TEST(PipelineDocument, DegradedReadsStillGiveTheDocument) {
  ExportHub hub(crm_fixture);
  // Each optional read fails with 500: groups, column discovery, jobs and the SMTP configuration.
  for (const char* path : {"/config/groups$", "/discovery/columns", "^/horlo/api/jobs", "^/global-config/smtp"})
    hub.hub().fail({{"path", path}, {"status", 500}});
  const Json doc = pipeline_document(hub.sources(), kCrm, {});
  // Missing groups, notifications and group schedules are left out, not written as empty values.
  EXPECT_FALSE(doc.contains("groups"));
  EXPECT_FALSE(doc.contains("globalNotifications"));
  EXPECT_FALSE(doc["public"].contains("group_schedules"));
  // With no group names available, the raw group id is written.
  EXPECT_EQ(doc["public"]["tables"]["custom"]["customers"]["groupId"], "grp-1") << "the id when the name is unknown";
  // With discovery failing, the untyped columns keep a null type.
  EXPECT_TRUE(doc["public"]["tables"]["custom"]["customers"]["columns"][0]["type"].is_null());
}

}  // namespace
