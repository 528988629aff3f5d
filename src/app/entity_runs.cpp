#include "app/entity_runs.h"

#include <thread>

#include "app/session_state.h"
#include "config/config_loader.h"
#include "core/errors.h"
#include "core/text.h"
#include "engine/create_all_entities.h"
#include "hub/hub_operations.h"
#include "hub/vantor_client.h"
#include "log/log.h"

namespace qv {
namespace {

// Restores CREATE_TABLE_IF_NOT_EXISTS and the engine's table-creation switch
// however the engine call ends.
class TableCreationScope {
 public:
  explicit TableCreationScope(bool create_tables)
      : previous_env_(get_env("CREATE_TABLE_IF_NOT_EXISTS")), previous_switch_(create_table_if_not_exists()) {
    set_create_table_if_not_exists(create_tables);
    set_env("CREATE_TABLE_IF_NOT_EXISTS", create_tables ? "true" : "false");
  }
  ~TableCreationScope() {
    if (previous_env_)
      set_env("CREATE_TABLE_IF_NOT_EXISTS", *previous_env_);
    else
      unset_env("CREATE_TABLE_IF_NOT_EXISTS");
    set_create_table_if_not_exists(previous_switch_);
  }
  TableCreationScope(const TableCreationScope&) = delete;
  TableCreationScope& operator=(const TableCreationScope&) = delete;

 private:
  std::optional<std::string> previous_env_;
  bool previous_switch_;
};

std::string item_text(const Json& v) { return v.is_string() ? v.get<std::string>() : to_json_text(v); }

}  // namespace

void set_scheduling_enabled(bool enabled) {
  set_env("ENABLE_SCHEDULING", enabled ? "true" : "false");
  log_info(std::string("Scheduling feature set to ") + (enabled ? "True" : "False"));
}

std::pair<bool, std::optional<std::string>> judge_engine_result(const Json& raw) {
  Json result = raw.is_null() ? Json::object() : raw;
  bool success = true;
  if (result.is_object()) {
    if (auto it = result.find("success"); it != result.end() && it->is_boolean()) success = it->get<bool>();
    else if (it != result.end() && !it->is_null()) success = !(it->is_number() && it->get<double>() == 0);
  }
  std::vector<std::string> errors;
  if (result.is_object()) {
    if (auto it = result.find("errors"); it != result.end() && it->is_array())
      for (const auto& e : *it) errors.push_back(item_text(e));
  }
  if (!errors.empty()) success = false;
  if (success) return {true, std::nullopt};
  if (result.is_object()) {
    if (auto it = result.find("error"); it != result.end() && !it->is_null() &&
                                        !(it->is_string() && it->get<std::string>().empty()))
      return {false, item_text(*it)};
  }
  return {false, join(errors, "; ")};
}

EngineResult run_create_entities(const std::string& token, const std::string& base_url,
                                 const std::string& pipeline_id, const std::string& source_schema,
                                 const std::string& target_schema, const std::string& source_type,
                                 const std::string& target_type, const std::string& yaml_file,
                                 bool skip_errors, int chunk_size, bool enable_scheduling, bool create_tables,
                                 std::optional<bool> use_ssl, std::optional<bool> skip_verify,
                                 const LogCallback& log_callback,
                                 const std::optional<std::string>& horlo_token) {
  set_scheduling_enabled(enable_scheduling);
  configure_vantor(base_url, use_ssl, skip_verify);

  auto [source_kind, target_kind] = infer_agent_schema_types(token, base_url, pipeline_id, use_ssl, skip_verify);
  (void)source_type;
  (void)target_type;
  if (equals_ci(target_kind, "nosql")) {
    log_info("Pipeline " + pipeline_id + " has a non-RDBMS target (" + target_kind + ") - disabling table creation");
    create_tables = false;
  }

  EngineResult out;
  Json result;
  std::vector<std::string> printed;
  {
    TableCreationScope tables(create_tables);
    OutputCapture::RecordSink sink;
    if (log_callback)
      sink = [&log_callback](const std::string& message) {
        if (!message.empty()) log_callback(message);
      };
    OutputCapture capture(sink, LogLevel::Info);
    try {
      result = create_all_entities_main(pipeline_id, source_schema, target_schema, source_kind, target_kind,
                                        yaml_file, token, skip_errors, chunk_size, horlo_token);
    } catch (const std::exception& e) {
      capture.detach();
      log_exception("create_all_entities execution failed", e);
      out.success = false;
      out.logs = capture.printed_lines();
      out.error = e.what();
      return out;
    }
    capture.detach();
    printed = capture.printed_lines();
  }

  if (log_callback)
    for (const auto& line : printed) log_callback(line);
  if (result.is_null()) result = Json::object();
  auto [success, error] = judge_engine_result(result);
  out.success = success;
  out.logs = std::move(printed);
  out.result = result;
  if (!success) out.error = error;
  return out;
}

void run_entity_creation_task(const std::string& run_id, const RunRequest& request) {
  AutomatorState& session = state();
  try {
    auto token = session.token();
    std::string base_url = session.base_url();
    if (!token || base_url.empty()) {
      session.finalize_run(run_id, "failed", std::string("Authentication required"));
      return;
    }
    Json prefs = session.preferences();
    bool enable_scheduling = request.enable_scheduling.value_or(prefs["enableScheduling"].get<bool>());
    bool create_tables = request.create_tables.value_or(prefs["createTables"].get<bool>());
    std::optional<bool> use_ssl = request.use_ssl ? request.use_ssl : session.use_ssl();
    std::optional<bool> skip_verify = request.skip_verify ? request.skip_verify : session.skip_verify();
    auto horlo = session.horlo_token();

    auto yaml_path = session.get_upload_path(request.yaml_file_id);
    if (!yaml_path) {
      session.finalize_run(run_id, "failed", std::string("Uploaded YAML not found"));
      return;
    }
    LogCallback callback = [&session, run_id](const std::string& line) { session.append_log(run_id, line); };

    std::string source_type = request.source_type;
    std::string target_type = request.target_type;
    if (source_type.empty() || target_type.empty()) {
      SchemaTypeHints hints = extract_schema_types_from_yaml(*yaml_path);
      if (source_type.empty() && hints.source_type) source_type = *hints.source_type;
      if (target_type.empty() && hints.target_type) target_type = *hints.target_type;
    }
    if (source_type.empty()) source_type = "SQL";
    if (target_type.empty()) target_type = "SQL";

    auto call = [&](const std::string& source_schema, const std::string& target_schema) {
      return run_create_entities(*token, base_url, request.pipeline_id, source_schema, target_schema, source_type,
                                 target_type, *yaml_path, request.skip_errors, request.chunk_size,
                                 enable_scheduling, create_tables, use_ssl, skip_verify, callback, horlo);
    };

    bool success = true;
    std::optional<std::string> error;
    if (request.auto_schemas) {
      std::vector<SchemaPair> pairs = extract_all_schemas_from_yaml(*yaml_path);
      if (pairs.empty()) {
        success = false;
        error = "No schemas found in YAML file: " + *yaml_path;
      } else {
        std::vector<std::string> errors;
        for (size_t i = 0; i < pairs.size(); ++i) {
          callback("[Schema " + std::to_string(i + 1) + "/" + std::to_string(pairs.size()) +
                   "] Creating entities for " + pairs[i].source + " -> " + pairs[i].target);
          EngineResult r = call(pairs[i].source, pairs[i].target);
          if (!r.success) {
            success = false;
            if (r.error) errors.push_back(*r.error);
          }
        }
        if (!errors.empty()) error = join(errors, "; ");
      }
    } else {
      EngineResult r = call(request.source_schema, request.target_schema);
      success = r.success;
      error = r.error;
    }
    if (success)
      session.finalize_run(run_id, "completed");
    else
      session.finalize_run(run_id, "failed", error);
  } catch (const std::exception& e) {
    log_exception("Entity creation run failed", e);
    session.finalize_run(run_id, "failed", std::string(e.what()));
  } catch (...) {
    session.finalize_run(run_id, "failed", std::string("Unknown error"));
  }
}

std::string start_entity_creation_run(const RunRequest& request) {
  RunStatus run = state().start_run();
  std::string run_id = run.run_id;
  try {
    std::thread([run_id, request] { run_entity_creation_task(run_id, request); }).detach();
  } catch (const std::exception& e) {
    // Without a worker the run would stay "running" for ever.
    state().finalize_run(run_id, "failed", std::string("Could not start the run: ") + e.what());
    throw;
  }
  return run_id;
}

}  // namespace qv
