/*
 * Reads the engine's settings from the environment. The scheduler address, the partition default
 * and the hub concurrency text are captured once during static initialisation, so later changes to
 * the environment do not move them. The table-creation and scheduling switches and UDF_PATH are
 * read again each time settings are made. Hub concurrency text goes through one parser: start-up
 * readers either fall back to the default or throw, depending on which function is called.
 */
#include "engine/run_settings.h"

#include <charconv>

#include "core/limits.h"
#include "core/text.h"
#include "hub/scheduler_session.h"

namespace qv {
namespace {

// Only a value that trims and lowercases to "true" turns a switch on; any other set value, even
// "yes", turns it off, and an unset one gives the fallback.
bool env_switch(const char* name, bool fallback) {
  auto v = get_env(name);
  return v ? to_lower(trim(*v)) == "true" : fallback;
}

int env_whole_number(const char* name, int fallback) {
  const auto v = get_env(name);
  if (!v) return fallback;
  const std::string s = trim(*v);
  int n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // The whole trimmed text must parse, so "12abc" or an empty value gives the fallback rather than
  // a partial number.
  return ec == std::errc() && end == s.data() + s.size() && !s.empty() ? n : fallback;
}

// The process's scheduler settings, read once while the program loads.
struct StartUpEnvironment {
  std::string horlo_url = get_env("HORLO_URL").value_or(kDefaultHorloUrl);
  int max_logical_partitions = env_whole_number("MAX_LOGICAL_PARTITIONS", 10);
  std::optional<std::string> hub_concurrency = get_env("HUB_CONCURRENCY");
};

const StartUpEnvironment& start_up_environment() {
  // A function-local static is built once on first call, and the constant below makes that call
  // happen before main.
  static const StartUpEnvironment environment;
  return environment;
}

// Reads the environment during static initialisation, before main.
[[maybe_unused]] const StartUpEnvironment& kReadAtLoad = start_up_environment();

}  // namespace

std::string SchedulerAccess::scheduler_url_at_start() { return start_up_environment().horlo_url; }

int max_logical_partitions_at_start() { return start_up_environment().max_logical_partitions; }

int parse_hub_concurrency(const std::string& text, const std::string& source) {
  const std::string s = trim(text);
  int n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // Bounds come from limits; trailing text or an out-of-range value such as "0" is refused, and
  // the message quotes the untrimmed text.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || n < limits::kHubConcurrencyMin ||
      n > limits::kHubConcurrencyMax)
    throw Error(source + " must be a whole number from " + std::to_string(limits::kHubConcurrencyMin) + " to " +
                std::to_string(limits::kHubConcurrencyMax) + ", not '" + text + "'");
  return n;
}

int hub_concurrency_at_start() {
  const auto& text = start_up_environment().hub_concurrency;
  if (!text) return limits::kHubConcurrencyDefault;
  try {
    return parse_hub_concurrency(*text, "HUB_CONCURRENCY");
  } catch (const Error&) {
    return limits::kHubConcurrencyDefault;
  }
}

void check_hub_concurrency_at_start() {
  if (const auto& text = start_up_environment().hub_concurrency) parse_hub_concurrency(*text, "HUB_CONCURRENCY");
}

Json RunProgress::to_json() const {
  Json out = Json::object();
  out["tablesFound"] = tables_found.load();
  out["tablesProcessed"] = tables_processed.load();
  out["chunksSent"] = chunks_sent.load();
  out["entitiesCreated"] = entities_created.load();
  out["failed"] = failed.load();
  out["groupsCreated"] = groups_created.load();
  out["schedulesCreated"] = schedules_created.load();
  return out;
}

EngineSettings engine_settings_from_environment(const std::string& token,
                                                const std::optional<std::string>& scheduler_token) {
  EngineSettings settings;
  settings.hub = installed_hub_session(token);
  settings.scheduler_token = scheduler_token;
  settings.create_tables = env_switch("CREATE_TABLE_IF_NOT_EXISTS", true);
  settings.enable_scheduling = env_switch("ENABLE_SCHEDULING", true);
  settings.udf_path = get_env("UDF_PATH").value_or("");
  if (const auto& text = start_up_environment().hub_concurrency)
    settings.hub_concurrency = parse_hub_concurrency(*text, "HUB_CONCURRENCY");
  return settings;
}

}  // namespace qv
