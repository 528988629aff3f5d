// Hub-wide settings read into domain documents and the full hub backup,
// against the in-process sandbox hub: the stored forms of answers, failed
// sections and domains, secrets left out unless asked for, and the layout of
// the archive read back with python3's zipfile.
#include <gtest/gtest.h>

#include "core/text.h"
#include "package/full_backup.h"
#include "package/global_config_export.h"
#include "package/package_harness.h"

using qv::Json;
using namespace qv::package;
using qv::test::ExportHub;
using qv::test::find_entry;
using qv::test::read_zip;
using qv::test::yaml;
using qv::test::zip_names;

namespace {

TEST(GlobalConfigExport, SectionsAsTheHubAnswers) {
  ExportHub hub;
  const Json global = export_global_configs(hub.session());
  std::vector<std::string> keys;
  // Collects the section names in iteration order, so the expected list checks both the set of
  // sections and their order.
  for (const auto& [k, v] : global.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"grafana", "logging", "logging_level", "telemetry", "release_channel",
                                            "session"}));
  // A bare text answer is stored wrapped as {value: ...}, so INFO becomes {value: INFO}.
  EXPECT_EQ(global["logging_level"], yaml("{value: INFO}")) << "a bare text answer";
  EXPECT_EQ(global["grafana"]["url"], "http://grafana.internal:3000");
  const Json webhooks = export_webhooks_config(hub.session());
  // A list answer is likewise stored under "value".
  EXPECT_TRUE(webhooks["event_types"].contains("value")) << "a list answer: " << webhooks.dump();
  EXPECT_EQ(webhooks.size(), 5u);
  EXPECT_EQ(export_thresholds(hub.session()).size(), 3u);
  const Json schedules = export_schedules(hub.session());
  // Schedules keep the jobs as the items list itself, not as a wrapping map.
  ASSERT_TRUE(schedules["jobs"].is_array()) << "the items list itself: " << schedules.dump();
  EXPECT_EQ(schedules["jobs"][0]["task_type"], "entity_start");
  EXPECT_EQ(schedules["settings"]["timezone"], "UTC");
}

TEST(GlobalConfigExport, SecretsOnlyWhenAskedFor) {
  ExportHub hub;
  // Without the secrets flag the password comes back as seven asterisks; passing true returns the
  // stored value.
  EXPECT_EQ(export_smtp_settings(hub.session())["smtp"]["password"], "*******");
  EXPECT_EQ(export_smtp_settings(hub.session(), true)["smtp"]["password"], "Smtp-Alerts-2024");
  const Json users = export_users(hub.session())["users"];
  ASSERT_TRUE(users.is_array());
  // Without secrets, no user keeps a passwordHash or password field.
  for (const auto& u : users) {
    EXPECT_FALSE(u.contains("passwordHash")) << u.dump();
    EXPECT_FALSE(u.contains("password")) << u.dump();
  }
  const Json hashed = export_users(hub.session(), true)["users"];
  // With true, the first user's stored hash comes back unchanged.
  EXPECT_EQ(hashed[0]["passwordHash"], "$2a$10$7EqJtq98hPqEX7fNZaFWoOa8Jx1Tq2yQ6y3a9m1sQe8h6Xb0cTqK2");
  EXPECT_EQ(export_oidc_config(hub.session())["oidc_configuration"]["clientSecret"], "*******");
  EXPECT_EQ(export_oidc_config(hub.session())["oidc_configuration"]["issuer"], "https://login.example.com/realms/acme");
  EXPECT_EQ(export_oidc_config(hub.session(), true)["oidc_configuration"]["clientSecret"], "oidc-client-secret-1");
  // The auth URL answer is stored as a {url: ...} map.
  EXPECT_EQ(export_oidc_config(hub.session())["oidc_auth_url"],
            yaml("{url: 'https://login.example.com/realms/acme/protocol/openid-connect/auth'}"));
}

TEST(GlobalConfigExport, FailedSectionsBecomeErrorMaps) {
  ExportHub hub;
  // Turns OIDC support off in the sandbox and makes the session section answer 500, so two kinds
  // of failure can be checked.
  hub.hub().control("POST", "/__sandbox/settings", {{"oidcSupported", false}});
  hub.hub().fail({{"path", "^/global-config/session$"}, {"status", 500}});
  const Json oidc = export_oidc_config(hub.session());
  for (const char* key : {"oidc_configuration", "oidc_auth_url"}) {
    // A failed section becomes a map with the single key "error", whose text holds the status;
    // with OIDC support off, that status is 404.
    ASSERT_EQ(oidc[key].size(), 1u) << oidc.dump();
    EXPECT_NE(oidc[key]["error"].get<std::string>().find("404"), std::string::npos) << oidc.dump();
  }
  const Json global = export_global_configs(hub.session());
  // One failing section does not stop the others from being read.
  EXPECT_TRUE(global["session"].contains("error"));
  EXPECT_EQ(global["grafana"]["enabled"], true) << "the other sections are still read";
}

TEST(FullBackup, LayoutWithoutSecrets) {
  size_t seeded_jobs = 0;
  // The seed callback records how many jobs the sandbox starts with, for the schedules.yaml check
  // at the end.
  ExportHub hub([&](Json& seed) { seeded_jobs = seed["jobs"].size(); });
  // false leaves secrets out, and nullopt passes no scheduler token.
  const auto entries = read_zip(export_full_vantor_backup(hub.sources(), false, std::nullopt));
  const auto names = zip_names(entries);
  const std::vector<std::string> domains = {"global-configs.yaml", "smtp.yaml",  "webhooks.yaml", "thresholds.yaml",
                                            "schedules.yaml",      "users.yaml", "oidc.yaml"};
  ASSERT_GT(names.size(), domains.size());
  // The seven domain documents come first, in this fixed order; every later entry lies under
  // pipelines/.
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 7), domains);
  for (size_t i = 7; i < names.size(); ++i) EXPECT_EQ(names[i].rfind("pipelines/", 0), 0u) << names[i];
  EXPECT_TRUE(find_entry(entries, "pipelines/agents-config.yaml"));
  EXPECT_TRUE(find_entry(entries, "pipelines/skipped-maintenance-pipelines.txt")) << "HR Sync is in maintenance";
  EXPECT_EQ(yaml(find_entry(entries, "smtp.yaml")->text)["smtp"]["password"], "*******");
  EXPECT_EQ(yaml(find_entry(entries, "pipelines/global-config.yaml")->text)["globalNotifications"]["password"],
            "*******");
  const std::string users = find_entry(entries, "users.yaml")->text;
  // users.yaml starts with kUsersBackupNote and carries no hash field and no hash prefix.
  EXPECT_EQ(users.rfind(kUsersBackupNote, 0), 0u) << users;
  EXPECT_EQ(users.find("passwordHash"), std::string::npos);
  EXPECT_EQ(users.find("$2a$"), std::string::npos);
  for (const auto& e : entries) {
    // 8 is the ZIP deflate method, so every entry is expected to be compressed.
    EXPECT_EQ(e.compress_type, 8) << e.name;
    // Pipeline documents named backup_ must carry no schedules section.
    if (e.name.ends_with(".yaml") && e.name.find("/backup_") != std::string::npos)
      EXPECT_EQ(e.text.find("schedules:"), std::string::npos) << e.name << " carries schedules";
    // The seeded agent password must not appear in the agents config when secrets are left out.
    if (e.name == "pipelines/agents-config.yaml") EXPECT_EQ(e.text.find("Crm#Repl2024"), std::string::npos);
  }
  const Json schedules = yaml(find_entry(entries, "schedules.yaml")->text);
  ASSERT_GT(seeded_jobs, 0u);
  // Every seeded job appears in schedules.yaml.
  EXPECT_EQ(schedules["jobs"].size(), seeded_jobs) << "the jobs are in schedules.yaml instead";
}

TEST(FullBackup, EveryPipelineInMaintenanceAndFailures) {
  ExportHub hub([](Json& seed) {
    // With every pipeline in maintenance mode, pipelines/ holds only global-config.yaml and the
    // skipped list.
    for (auto& p : seed["pipelines"]) p["isInMaintenanceMode"] = true;
  });
  // The users endpoint answers 502, yet users.yaml is still written, holding an error map.
  hub.hub().fail({{"path", "^/users$"}, {"status", 502}});
  // true includes secrets, and the scheduler token is passed for the jobs requests.
  const auto entries = read_zip(export_full_vantor_backup(hub.sources(), true, std::string("scheduler-token")));
  EXPECT_EQ(zip_names(entries),
            (std::vector<std::string>{"global-configs.yaml", "smtp.yaml", "webhooks.yaml", "thresholds.yaml",
                                      "schedules.yaml", "users.yaml", "oidc.yaml", "pipelines/global-config.yaml",
                                      "pipelines/skipped-maintenance-pipelines.txt"}));
  const Json users = yaml(find_entry(entries, "users.yaml")->text);
  ASSERT_TRUE(users["users"].contains("error")) << users.dump();
  EXPECT_EQ(yaml(find_entry(entries, "smtp.yaml")->text)["smtp"]["password"], "Smtp-Alerts-2024");
  // The scheduler was asked with the scheduler token.
  bool asked = false;
  // asked is overwritten on each jobs request, so the last such request in the journal must carry
  // the bearer token.
  for (const auto& r : hub.hub().journal())
    if (r.value("path", "").rfind("/horlo/api/jobs", 0) == 0)
      asked = r["headers"].value("authorization", "") == "Bearer scheduler-token";
  EXPECT_TRUE(asked);

  // The pipeline list itself failing: pipelines/error.yaml instead.
  hub.hub().fail({{"path", "^/pipelines$"}, {"status", 500}});
  // With the pipeline list failing, the archive ends in pipelines/error.yaml, which holds an error
  // map.
  const auto failed = read_zip(export_full_vantor_backup(hub.sources(), false, std::nullopt));
  EXPECT_EQ(zip_names(failed).back(), "pipelines/error.yaml");
  EXPECT_TRUE(yaml(failed.back().text).contains("error"));
}

}  // namespace
