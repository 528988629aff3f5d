/*
 * Builds BootstrapSettings from the process environment in one pass, and derives from those
 * settings the configuration folder and the environment for child processes. Small helpers treat
 * unset and empty variables alike. Numeric settings are parsed strictly: bad text throws a
 * BootstrapError naming the variable instead of falling back. from_environment also records HOME,
 * the current folder, the entity command path and the whole environ list. That way
 * configuration_folder and child_environment later work from the settings value alone.
 */
#include "bootstrap/bootstrap_settings.h"

#include <unistd.h>

#include <charconv>
#include <filesystem>

#include "bootstrap/bootstrap_error.h"
#include "core/text.h"

// POSIX's array of "NAME=value" entries, ended by a null pointer; environment_now copies it.
extern char** environ;

namespace fs = std::filesystem;

namespace qv {
namespace {

// Returns nullopt both when the variable is unset and when its value is empty after optional
// trimming, so VANTOR_URL set to "   " counts as unset.
std::optional<std::string> non_empty(const char* name, bool trimmed) {
  auto v = get_env(name);
  if (!v) return std::nullopt;
  std::string s = trimmed ? trim(*v) : *v;
  if (s.empty()) return std::nullopt;
  return s;
}

double seconds_setting(const char* name, double fallback) {
  auto v = non_empty(name, true);
  if (!v) return fallback;
  double d = 0;
  // from_chars must consume the whole text, so "5s" is refused rather than read as 5. "!(d >= 0)"
  // also rejects NaN, which fails every comparison, and "inf" fails the upper bound. E.g. "2.5"
  // gives 2.5, while "90000" throws.
  auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), d);
  if (ec != std::errc() || end != v->data() + v->size() || !(d >= 0) || d > 86400)
    throw BootstrapError(std::string(name) + " must be a number of seconds from 0 to 86400, not '" + *v + "'");
  return d;
}

int count_setting(const char* name, int fallback) {
  auto v = non_empty(name, true);
  if (!v) return fallback;
  int n = 0;
  // Uses the same whole-text rule. from_chars reports out-of-range text as an error, and 0 or
  // negative counts are refused, so at least one attempt is made.
  auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  if (ec != std::errc() || end != v->data() + v->size() || n < 1 || n > 10000)
    throw BootstrapError(std::string(name) + " must be a whole number from 1 to 10000, not '" + *v + "'");
  return n;
}

std::vector<std::string> environment_now() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

}  // namespace

BootstrapSettings BootstrapSettings::from_environment() {
  BootstrapSettings s;
  // Unlike the non_empty settings, these take the variable's raw value when it is set, with no
  // trimming or emptiness check.
  s.file_conf_path = get_env("FILE_CONF_PATH").value_or(kDefaultBootstrapConfigPath);
  s.vantor_url = non_empty("VANTOR_URL", true);
  s.default_password = get_env("DEFAULT_PASSWORD").value_or("");
  s.source_type = non_empty("SOURCE_TYPE", true);
  s.target_type = non_empty("TARGET_TYPE", true);
  s.table_list_yaml = get_env("TABLE_LIST_YAML").value_or(kDefaultTableListPath);
  s.ssl_enabled = env_flag("SSL_ENABLED");
  s.ssl_skip_verify = env_flag("SSL_SKIP_VERIFY");
  s.entity_start_timeout = seconds_setting("ENTITY_START_TIMEOUT", 1);
  s.use_sdk = sdk_switch_on(get_env("USE_SDK").value_or(""));
  // Checked for emptiness but not trimmed, so spaces inside the path are kept.
  s.auth_token_path = non_empty("AUTH_TOKEN_PATH", false).value_or(kDefaultAuthTokenPath);
  // Each numeric setting falls back to its struct's own default. E.g. with the variables unset,
  // the wait makes 30 attempts with a 2 s first pause.
  s.readiness.attempts = count_setting("VANTOR_READY_ATTEMPTS", s.readiness.attempts);
  s.readiness.first_pause_seconds = seconds_setting("VANTOR_READY_PAUSE", s.readiness.first_pause_seconds);
  s.readiness.max_pause_seconds = seconds_setting("VANTOR_READY_MAX_PAUSE", s.readiness.max_pause_seconds);
  s.sdk_retry.attempts = count_setting("SDK_AUTH_ATTEMPTS", s.sdk_retry.attempts);
  s.sdk_retry.pause_seconds = seconds_setting("SDK_AUTH_PAUSE", s.sdk_retry.pause_seconds);
  s.sdk = SdkSettings::from_environment();
  s.home = get_env("HOME").value_or("");
  std::error_code ec;
  // An error from current_path is ignored; working_folder is then empty, and relative
  // configuration paths stay relative.
  s.working_folder = fs::current_path(ec).string();
  s.entity_command = (fs::path(executable_dir()) / "create_all_entities").string();
  s.environment = environment_now();
  return s;
}

// Only "~" and "~/..." are expanded; "~user" is left as is. With an empty home, "~/x" stays
// unexpanded, while a bare "~" yields "". E.g. "~/conf/a.json" with home "/root" gives
// "/root/conf/a.json".
std::string expand_user(const std::string& path, const std::string& home) {
  if (path == "~") return home;
  if (path.rfind("~/", 0) == 0 && !home.empty()) return (fs::path(home) / path.substr(2)).string();
  return path;
}

std::string configuration_folder(const BootstrapSettings& settings) {
  fs::path file = expand_user(settings.file_conf_path, settings.home);
  // E.g. "./config.json" with working folder "/srv" becomes "/srv/./config.json", normalised to
  // "/srv/config.json", giving the folder "/srv".
  if (file.is_relative()) file = fs::path(settings.working_folder) / file;
  return file.lexically_normal().parent_path().string();
}

std::vector<std::string> child_environment(const BootstrapSettings& settings, const std::string& vantor_url) {
  std::vector<std::string> env;
  for (const auto& entry : settings.environment) {
    // The name is the text before the first '='; an entry without '=' counts whole as its name.
    // The three hub variables are dropped here and appended once below, so a child never sees two
    // values for them.
    const std::string name = entry.substr(0, entry.find('='));
    if (name != "VANTOR_URL" && name != "SSL_ENABLED" && name != "SSL_SKIP_VERIFY") env.push_back(entry);
  }
  env.push_back("VANTOR_URL=" + vantor_url);
  env.push_back(std::string("SSL_ENABLED=") + (settings.ssl_enabled ? "true" : "false"));
  env.push_back(std::string("SSL_SKIP_VERIFY=") + (settings.ssl_skip_verify ? "true" : "false"));
  return env;
}

}  // namespace qv
