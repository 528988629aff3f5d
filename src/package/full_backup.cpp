/*
 * Assembles the full backup archive. Each settings domain is read, dumped as YAML and added under
 * its own file name; then the all-pipelines package is written to an entry list and copied under
 * "pipelines/". Domains run in the fixed order of the table, and domain_text isolates each one, so
 * a failure yields an error document instead of aborting. A pipelines failure adds
 * pipelines/error.yaml and finishes the archive at once.
 */
#include "package/full_backup.h"

#include <functional>

#include "log/log.h"
#include "package/all_pipelines.h"
#include "package/global_config_export.h"
#include "package/zip_writer.h"

namespace qv::package {

// Every line begins with "#", so users.yaml still loads as YAML with the note in front.
const char* const kUsersBackupNote =
    "# NOTE: Passwords are exported as hashes only. Vantor does not accept\n"
    "# password hashes for creation (a plaintext password is required).\n"
    "# After importing this backup:\n"
    "#   - Existing users retain their current password but profile is updated.\n"
    "#   - New users are created with a random temporary password.\n"
    "#   - ALL affected users MUST reset their password via the Vantor UI.\n";

std::string full_backup_download_name(const std::string& timestamp) {
  return "vantor_full_backup_" + timestamp + ".zip";
}

namespace {

struct Domain {
  const char* entry;
  const char* failure;  // warning when the domain fails as a whole
  std::function<Json()> read;
  // Empty by default, so only domains that set a preface get text in front of their YAML.
  const char* preface = "";
};

std::string domain_text(const Domain& d) {
  try {
    // The preface is put in front of both the normal and the error document, so users.yaml keeps
    // its note even when reading the users fails.
    return d.preface + dump_to_yaml(d.read());
  } catch (const std::exception& e) {
    log_warning(std::string(d.failure) + e.what());
    return d.preface + dump_to_yaml(Json{{"error", e.what()}});
  }
}

}  // namespace

std::string export_full_vantor_backup(const ExportSources& sources, bool include_secrets,
                                      const std::optional<std::string>& scheduler_token) {
  const HubSession& hub = sources.hub;
  // The lambdas capture hub, include_secrets and scheduler_token by reference; they are only
  // called inside this function, while those are alive.
  const std::vector<Domain> domains = {
      {"global-configs.yaml", "Failed to export global configs: ", [&] { return export_global_configs(hub); }},
      {"smtp.yaml", "Failed to export SMTP settings: ", [&] { return export_smtp_settings(hub, include_secrets); }},
      {"webhooks.yaml", "Failed to export webhooks config: ", [&] { return export_webhooks_config(hub); }},
      {"thresholds.yaml", "Failed to export thresholds: ", [&] { return export_thresholds(hub); }},
      {"schedules.yaml", "Failed to export schedules: ", [&] { return export_schedules(hub, scheduler_token); }},
      {"users.yaml", "Failed to export users: ", [&] { return export_users(hub, include_secrets); },
       kUsersBackupNote},
      {"oidc.yaml", "Failed to export OIDC config: ", [&] { return export_oidc_config(hub, include_secrets); }},
  };
  ZipWriter zip;
  for (const auto& d : domains) zip.add(d.entry, domain_text(d));

  EntryList pipelines;
  try {
    AllPipelinesOptions options;
    // The pipelines package is written with skip_schedules set; schedules are exported as their
    // own domain in schedules.yaml.
    options.skip_schedules = true;
    options.include_secrets = include_secrets;
    write_all_pipelines(pipelines, sources, options);
  } catch (const std::exception& e) {
    log_warning(std::string("Failed to include pipelines in full backup: ") + e.what());
    // Entries already written to the pipelines list are dropped; the archive then holds the domain
    // files and this error entry only.
    zip.add("pipelines/error.yaml", dump_to_yaml(Json{{"error", e.what()}}));
    return zip.finish();
  }
  // Each entry gets the "pipelines/" prefix, so agents-config.yaml becomes
  // pipelines/agents-config.yaml.
  for (const auto& [name, bytes] : pipelines.entries()) zip.add("pipelines/" + name, bytes);
  return zip.finish();
}

}  // namespace qv::package
