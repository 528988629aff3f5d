// Restores of the hub-wide settings against the in-process sandbox hub:
// users through the bulk restore and one by one (an older hub without it,
// and a hub whose bulk restore passes over users without a password hash),
// sections skipped or unwrapped, masked SMTP passwords left out, scheduler
// jobs sent as exported, and the full hub backup's domains.
#include <gtest/gtest.h>

#include <set>

#include "package/full_backup_import.h"
#include "package/import_harness.h"
#include "package/package_harness.h"
#include "package/schedules_import.h"
#include "package/settings_import.h"
#include "package/users_import.h"
#include "yaml/yaml.h"

using qv::Json;
using qv::test::ExportHub;

namespace {

// demo exists in the seed; "hashed" and "plain" do not; "sso" is an OIDC user.
const char* const kUsers = R"(users:
- {id: u-0001, username: demo, role: ADMIN, name: Dana, surname: Demo, email: d@example.com, passwordHash: $2a$10$demo}
- {id: u-0200, username: hashed, role: VIEWER, passwordHash: $2a$10$hashed}
- {id: u-0201, username: plain, role: VIEWER, name: Pla, email: null}
- {id: u-0202, username: sso, isOidcUser: true}
)";

// Collects the usernames of a list of user objects into an ordered set, so a username given twice
// counts once; the users test compares the sandbox state against the document through it.
std::set<std::string> usernames(const Json& users) {
  std::set<std::string> names;
  for (const auto& u : users) names.insert(u["username"]);
  return names;
}

// One users-restore case: whether the sandbox offers the bulk import, the document restored, the
// exact result object expected, and the write requests the journal must show.
struct UsersCase {
  const char* name;
  bool bulk_available;
  const char* document;
  Json expected;                        // the restore result
  std::vector<std::string> expected_writes;  // "METHOD path" in order
};

// Counts follow from kUsers: without the bulk import, demo already exists and is updated while
// hashed and plain are created, and sso is passed over as an OIDC user, giving created 2 and
// updated 1, with the writes still starting with POST /users/import. With the bulk import, the two
// users holding a hash go through it (count 2) and only plain is created one by one. A masked hash
// counts as no hash, so that case makes no bulk request.
std::vector<UsersCase> users_cases() {
  // The note each per-user path reports; the bulk case appends it after its own prefix about
  // restored hashes.
  const char* per_user = "passwords NOT restored; users must reset passwords via Vantor UI";
  return {
      {"OlderHubRestoresOneByOne", false, kUsers,
       {{"status", "restored"}, {"created", 2}, {"updated", 1}, {"note", per_user}},
       {"POST /users/import", "PUT /users/u-0001", "POST /users", "POST /users"}},
      {"BulkRestoreThatSkipsUsersWithoutHash", true, kUsers,
       {{"status", "restored"}, {"count", 2}, {"note", std::string("passwords restored from backup hashes; users without a hash: ") + per_user},
        {"created", 1}, {"updated", 0}},
       {"POST /users/import", "POST /users"}},
      {"WithoutHashesNoBulkRestore", true, "users:\n- {username: plain}\n",
       {{"status", "restored"}, {"created", 1}, {"updated", 0}, {"note", per_user}}, {"POST /users"}},
      {"MaskedHashIsNoHash", true, "users:\n- {username: plain, passwordHash: '*******'}\n",
       {{"status", "restored"}, {"created", 1}, {"updated", 0}, {"note", per_user}}, {"POST /users"}},
      {"OnlyOidcUsers", true, "users:\n- {username: sso, isOidcUser: true}\n",
       {{"status", "skipped"}, {"reason", "no importable users"}}, {}},
      {"ExportedWithError", true, "users: {error: boom}\n", {{"status", "skipped"}, {"reason", "exported with error"}}, {}},
      {"NotAList", true, "users: {value: 3}\n", {{"status", "skipped"}, {"reason", "invalid users format"}}, {}},
  };
}

class UsersRestore : public ::testing::TestWithParam<UsersCase> {};

// Clears the journal after switching the sandbox's bulk import so only the restore's own writes
// are compared; results other than restored stop the test before the membership and password
// checks.
TEST_P(UsersRestore, EveryUserReportedRestoredIsInTheHub) {
  const UsersCase& c = GetParam();
  ExportHub hub;
  hub.hub().control("POST", "/__sandbox/settings", {{"usersImportAvailable", c.bulk_available}});
  hub.hub().clear_journal();
  const Json result = qv::package::import_users(hub.session(), qv::yaml_load(c.document));
  EXPECT_EQ(result, c.expected) << result.dump();
  EXPECT_EQ(qv::test::hub_writes(hub.hub().journal()), c.expected_writes);
  if (result["status"] != "restored") return;
  // Every imported (non-OIDC) user is now in the hub.
  const std::set<std::string> now = usernames(hub.hub().control("GET", "/__sandbox/state")["users"]);
  // Reads the users from the document again, not from the result, so a user the restore dropped
  // without counting it still fails the check.
  for (const auto& u : qv::yaml_load(c.document)["users"])
    if (!u.value("isOidcUser", false)) EXPECT_TRUE(now.count(u["username"])) << u["username"] << " missing";
  // New users get a random 16-character password of letters and digits, never logged.
  for (const auto& body : qv::test::bodies_of(hub.hub().journal(), "POST", "/users")) {
    // Each body of a POST to /users must carry its password as a string; the two checks that
    // follow require exactly 16 characters drawn only from ASCII letters and digits.
    const std::string password = body["password"];
    EXPECT_EQ(password.size(), 16u);
    EXPECT_EQ(password.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"),
              std::string::npos);
  }
}

// Names each instance after its case's name field, which holds only letters, as test names
// require.
INSTANTIATE_TEST_SUITE_P(Each, UsersRestore, ::testing::ValuesIn(users_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A section wrapped in value is sent unwrapped, so logging_level's body is the bare string INFO. A
// section exported with an error makes no write. A known section absent from the document is
// reported as not present. Session is sent as it stands, so the journal holds exactly two PUTs.
TEST(SettingsRestore, SectionsAreUnwrappedSkippedOrRestored) {
  ExportHub hub;
  hub.hub().clear_journal();
  const Json result = qv::package::import_global_configs(
      hub.session(), qv::yaml_load("logging_level: {value: INFO}\ngrafana: {error: read failed}\nsession: {timeout: 30}\n"));
  EXPECT_EQ(result["logging_level"]["status"], "restored");
  EXPECT_EQ(result["grafana"], (Json{{"status", "skipped"}, {"reason", "exported with error"}}));
  EXPECT_EQ(result["logging"], (Json{{"status", "skipped"}, {"reason", "not present in backup"}}));
  const std::vector<Json> level = {Json("INFO")};
  EXPECT_EQ(qv::test::bodies_of(hub.hub().journal(), "PUT", "/global-config/logging/level"), level);
  EXPECT_EQ(qv::test::hub_writes(hub.hub().journal()),
            (std::vector<std::string>{"PUT /global-config/logging/level", "PUT /global-config/session"}));
}

// Both mask forms are tried. The PUT body keeps the host but not the password, and the sandbox's
// stored password still equals the value read before the first restore.
TEST(SettingsRestore, MaskedSmtpPasswordsAreLeftOutAndTheHubKeepsItsOwn) {
  ExportHub hub;
  // value with an empty default lets the comparison hold even when the sandbox stores no password
  // at all.
  const std::string before = hub.hub().control("GET", "/__sandbox/state")["smtp"].value("password", "");
  for (const char* mask : {"*******", "<hidden>"}) {
    hub.hub().clear_journal();
    const Json result = qv::package::import_smtp_settings(
        hub.session(), Json{{"smtp", {{"host", "mail.example.com"}, {"password", mask}}}});
    EXPECT_EQ(result["status"], "restored");
    const std::vector<Json> expected = {Json{{"host", "mail.example.com"}}};
    EXPECT_EQ(qv::test::bodies_of(hub.hub().journal(), "PUT", "/global-config/smtp"), expected);
    EXPECT_EQ(hub.hub().control("GET", "/__sandbox/state")["smtp"].value("password", ""), before);
  }
}

// Runs the same import twice on one hub and expects the same counts both times, so jobs already on
// the hub do not change what is sent. Each job body equals its exported entry, id included.
TEST(SettingsRestore, JobsAreSentAsExportedEveryTime) {
  ExportHub hub;
  const Json document = qv::yaml_load(
      "settings: {value: {timezone: UTC}}\njobs:\n- {id: 41, task_type: entity_start, pipeline_id: p1}\n- {id: 42}\n");
  hub.hub().clear_journal();
  for (int round = 0; round < 2; ++round) {
    const Json result = qv::package::import_schedules(hub.session(), document);
    EXPECT_EQ(result["settings"]["status"], "restored");
    // The second job has no task_type: the scheduler refuses it.
    EXPECT_EQ(result["jobs"], (Json{{"status", "restored"}, {"restored", 1}, {"failed", 1}}));
  }
  // Four posts, two per round, the refused job included: jobs[0] and jobs[2] are job 41 of each
  // round.
  const auto jobs = qv::test::bodies_of(hub.hub().journal(), "POST", "/horlo/api/jobs");
  ASSERT_EQ(jobs.size(), 4u);
  EXPECT_EQ(jobs[0], document["jobs"][0]);
  EXPECT_EQ(jobs[2], document["jobs"][0]);
  // The settings section is sent unwrapped from its value key.
  EXPECT_EQ(qv::test::bodies_of(hub.hub().journal(), "PUT", "/horlo/api/settings")[0], (Json{{"timezone", "UTC"}}));
}

// Archive entries are given in order. The empty thresholds file adds no write, and the unparseable
// webhooks file makes the import throw FullBackupImportError after the session and smtp writes are
// already made.
TEST(FullBackupRestore, DomainsInOrderUntilABrokenFile) {
  ExportHub hub;
  const std::string bytes = qv::test::archive({{"global-configs.yaml", "session: {timeout: 31}\n"},
                                               {"/../smtp.yaml", "smtp: {host: relay}\n"},
                                               {"thresholds.yaml", ""},
                                               {"webhooks.yaml", "webhooks: [unclosed\n"}});
  hub.hub().clear_journal();
  EXPECT_THROW(qv::package::import_full_vantor_backup(hub.session(), bytes), qv::package::FullBackupImportError);
  // The domains before the broken one were restored (the unsafe name was made safe).
  EXPECT_EQ(qv::test::hub_writes(hub.hub().journal()),
            (std::vector<std::string>{"PUT /global-config/session", "PUT /global-config/smtp"}));
}

// Each domain appears in the results, whether restored, skipped with the missing file as its
// reason, or pending. The summary lists them in order after a fixed opening sentence, and
// pipelines stay pending even though the archive holds an agents file.
TEST(FullBackupRestore, SummaryWordsEveryDomain) {
  ExportHub hub;
  const Json results = qv::package::import_full_vantor_backup(
      hub.session(), qv::test::archive({{"smtp.yaml", "smtp: {host: relay}\n"}, {"pipelines/agents-config.yaml", "agents: []\n"}}));
  EXPECT_EQ(results["smtp"]["status"], "restored");
  EXPECT_EQ(results["users"], (Json{{"status", "skipped"}, {"reason", "users.yaml not found"}}));
  // The summary is checked by prefix, since rfind at position 0 returns 0 only when it starts with
  // that text.
  const std::string summary = qv::package::full_backup_summary(results);
  EXPECT_EQ(summary.rfind("Full backup restore completed. global_configs: skipped (global-configs.yaml not found); smtp: restored;", 0), 0u)
      << summary;
  EXPECT_NE(summary.find("pipelines: pending (requires manual pipeline import)"), std::string::npos) << summary;
}

}  // namespace
