#include "engine/run_settings.h"

#include "core/text.h"

namespace qv {
namespace {

bool env_switch(const char* name, bool fallback) {
  auto v = get_env(name);
  return v ? to_lower(trim(*v)) == "true" : fallback;
}

}  // namespace

Json RunProgress::to_json() const {
  Json out = Json::object();
  out["tablesFound"] = tables_found.load();
  out["tablesProcessed"] = tables_processed.load();
  out["chunksSent"] = chunks_sent.load();
  out["entitiesCreated"] = entities_created.load();
  out["failed"] = failed.load();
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
  return settings;
}

}  // namespace qv
