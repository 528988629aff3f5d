/*
 * Runs entity creation through the engine called as a library, either for one schema pair or for a
 * whole uploaded configuration. run_create_entities wraps one engine call: it infers the agent
 * kinds, captures printed output for the run's log and turns the engine's map into success and an
 * error with judge_engine_result. run_entity_creation_task is the worker path. It checks the
 * login, finds the upload, snapshots the settings, reads the YAML once, optionally runs a planning
 * pass over every pair, then runs the applying pass, and finalises the run on every exit.
 * start_entity_creation_run registers the run and detaches the worker thread.
 */
#include "app/entity_runs.h"

#include "package/plan_comparison.h"
#include "package/planned_runs.h"

#include <filesystem>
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

// Strings are kept as they are; any other value is written as JSON text.
std::string item_text(const Json& v) { return v.is_string() ? v.get<std::string>() : to_json_text(v); }

}  // namespace

// Only logs; the scheduling switch itself reaches the engine through EngineSettings.
void set_scheduling_enabled(bool enabled) {
  log_info(std::string("Scheduling feature set to ") + (enabled ? "True" : "False"));
}

std::pair<bool, std::optional<std::string>> judge_engine_result(const Json& raw) {
  // A null result is treated as an empty map, which judges as success.
  Json result = raw.is_null() ? Json::object() : raw;
  bool success = true;
  if (result.is_object()) {
    // A boolean success is taken as it is. Any other non-null value fails only when it is a number
    // equal to 0, so the string "false" still counts as success.
    if (auto it = result.find("success"); it != result.end() && it->is_boolean()) success = it->get<bool>();
    else if (it != result.end() && !it->is_null()) success = !(it->is_number() && it->get<double>() == 0);
  }
  std::vector<std::string> errors;
  if (result.is_object()) {
    if (auto it = result.find("errors"); it != result.end() && it->is_array())
      for (const auto& e : *it) errors.push_back(item_text(e));
  }
  // Any error entry forces failure even when success is true: {"success": true, "errors": ["a",
  // "b"]} gives (false, "a; b").
  if (!errors.empty()) success = false;
  if (success) return {true, std::nullopt};
  if (result.is_object()) {
    // A non-empty error member wins over the joined list; an empty string or null falls back to
    // the errors.
    if (auto it = result.find("error"); it != result.end() && !it->is_null() &&
                                        !(it->is_string() && it->get<std::string>().empty()))
      return {false, item_text(*it)};
  }
  return {false, join(errors, "; ")};
}

// settings is taken by value, so the NoSQL override below changes only this call's copy.
EngineResult run_create_entities(EngineSettings settings, const std::string& pipeline_id,
                                 const std::string& source_schema, const std::string& target_schema,
                                 const EngineDocument& document, bool skip_errors, int chunk_size,
                                 const LogCallback& log_callback) {
  set_scheduling_enabled(settings.enable_scheduling);
  // This hub lookup happens before the capture is attached, so its output is not part of the run's
  // log.
  auto [source_kind, target_kind] = infer_agent_schema_types(settings.hub, pipeline_id);
  // The comparison ignores case, so "NoSQL" also turns table creation off.
  if (equals_ci(target_kind, "nosql")) {
    log_info("Pipeline " + pipeline_id + " has a non-RDBMS target (" + target_kind + ") - disabling table creation");
    settings.create_tables = false;
  }

  EngineResult out;
  Json result;
  std::vector<std::string> printed;
  {
    OutputCapture::RecordSink sink;
    // Without a callback the sink stays empty; with one, empty messages are dropped.
    if (log_callback)
      sink = [&log_callback](const std::string& message) {
        if (!message.empty()) log_callback(message);
      };
    OutputCapture capture(sink, LogLevel::Info);
    try {
      // The loaded configuration is printed only for a document that was read from a file.
      if (document.path) print_loaded_config(document.configuration);
      result = create_all_entities_main(settings, pipeline_id, source_schema, target_schema, source_kind,
                                        target_kind, document, skip_errors, chunk_size);
    } catch (const RunStopped&) {
      // The lines printed so far still belong in the run's log.
      capture.detach();
      // The printed lines are forwarded before rethrowing, so the run's log already holds them
      // when the run task handles the stop.
      if (log_callback)
        for (const auto& line : capture.printed_lines()) log_callback(line);
      throw;
    } catch (const std::exception& e) {
      // Logged while the capture is attached, so that the run's log shows it.
      log_exception("create_all_entities execution failed", e);
      // On failure result stays null, and the captured lines travel in out.logs next to the error
      // text.
      capture.detach();
      out.success = false;
      out.logs = capture.printed_lines();
      out.error = e.what();
      return out;
    }
    // Detached before the lines are taken; they reach the callback only after this scope closes
    // and the call has fully ended.
    capture.detach();
    printed = capture.printed_lines();
  }

  if (log_callback)
    for (const auto& line : printed) log_callback(line);
  // An engine call that returned nothing counts as success.
  if (result.is_null()) result = Json::object();
  auto [success, error] = judge_engine_result(result);
  out.success = success;
  out.logs = std::move(printed);
  out.result = result;
  if (!success) out.error = error;
  return out;
}

namespace {

// The settings a run keeps from its start to its end: a client of its own for
// the session's hub, so that a later login never moves the run.
EngineSettings run_settings(const AutomatorState& session, const RunRequest& request, const std::string& token,
                            const std::string& base_url, std::shared_ptr<RunProgress> progress,
                            std::shared_ptr<StopSignal> stop) {
  EngineSettings settings;
  Json prefs = session.preferences();
  // Request values win over the session preferences. Each preference is read with get<bool>, so it
  // must hold a boolean whenever the request leaves that value out.
  settings.enable_scheduling = request.enable_scheduling.value_or(prefs["enableScheduling"].get<bool>());
  settings.create_tables = request.create_tables.value_or(prefs["createTables"].get<bool>());
  if (request.hub_concurrency) settings.hub_concurrency = *request.hub_concurrency;
  // Each TLS flag falls back to the session's value independently of the other.
  std::optional<bool> use_ssl = request.use_ssl ? request.use_ssl : session.use_ssl();
  std::optional<bool> skip_verify = request.skip_verify ? request.skip_verify : session.skip_verify();
  settings.hub = HubSession{make_vantor_client(base_url, use_ssl, skip_verify), token};
  // The scheduler token is copied now and kept for the whole run.
  settings.scheduler_token = session.horlo_token();
  settings.progress = std::move(progress);
  settings.stop = std::move(stop);
  return settings;
}

// Runs every schema pair of the document (or the request's one pair).
std::pair<bool, std::optional<std::string>> run_all_pairs(const EngineSettings& settings, const RunRequest& request,
                                                          const EngineDocument& document, const std::string& shown_name,
                                                          const LogCallback& callback) {
  // Every pair runs with the same settings, request options and callback.
  auto call = [&](const std::string& source_schema, const std::string& target_schema) {
    return run_create_entities(settings, request.pipeline_id, source_schema, target_schema, document,
                               request.skip_errors, request.chunk_size, callback);
  };
  // Without auto_schemas only the request's single pair runs, with no stop check and no schema
  // header line.
  if (!request.auto_schemas) {
    EngineResult r = call(request.source_schema, request.target_schema);
    return {r.success, r.error};
  }
  std::vector<SchemaPair> pairs;
  // Pairs come only from a map configuration; anything else leaves the list empty and fails the
  // run.
  if (document.configuration.is_object()) pairs = all_schema_pairs(document.configuration);
  if (pairs.empty()) return {false, "No schemas found in YAML file: " + shown_name};
  bool success = true;
  std::vector<std::string> errors;
  for (size_t i = 0; i < pairs.size(); ++i) {
    // The stop signal is checked before each pair.
    stop_point(settings.stop);
    // Prints a header for each pair, for example "[Schema 2/3] Creating entities for a -> b".
    callback("[Schema " + std::to_string(i + 1) + "/" + std::to_string(pairs.size()) + "] Creating entities for " +
             pairs[i].source + " -> " + pairs[i].target);
    EngineResult r = call(pairs[i].source, pairs[i].target);
    // Later pairs still run after a failure. A failing pair without an error message fails the run
    // but adds no text, so the result can be (false, none).
    if (!r.success) {
      success = false;
      if (r.error) errors.push_back(*r.error);
    }
  }
  if (errors.empty()) return {success, std::nullopt};
  return {success, join(errors, "; ")};
}

// The plan of every pair, compared with the pipeline and kept for download;
// its summary goes to the run's log. A failed plan run finalises the run.
std::optional<Json> plan_all_pairs(const EngineSettings& settings, const RunRequest& request,
                                   const EngineDocument& document, const std::string& shown_name,
                                   const LogCallback& callback, const std::string& run_id) {
  AutomatorState& session = state();
  callback("Planning: what this run would change in pipeline " + request.pipeline_id + " (nothing is sent)");
  // The plan pass runs every pair with settings derived by package::plan_settings, and finish_plan
  // then reads the plan from those same settings.
  const EngineSettings planned = package::plan_settings(settings);
  auto [success, error] = run_all_pairs(planned, request, document, shown_name, callback);
  if (!success) {
    // The run is finalised here, so the caller must return without finalising it again.
    session.finalize_run(run_id, "failed", error ? error : std::optional<std::string>("The plan failed"));
    return std::nullopt;
  }
  Json plan = package::finish_plan(planned, request.pipeline_id);
  for (const auto& line : package::plan_summary_lines(plan)) callback(line);
  // Stored before returning, so the run keeps its plan even if the applying pass fails later.
  session.set_run_plan(run_id, plan);
  return plan;
}

}  // namespace

std::string hide_upload_paths(const std::string& text, const UploadedFile& upload) {
  std::string out = text;
  auto replace_all = [&out](const std::string& what, const std::string& with) {
    // An empty pattern is skipped, since find would match it at every position.
    if (what.empty()) return;
    // The search resumes after the inserted text, so a replacement that contains the pattern
    // cannot loop for ever.
    for (size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + with.size()))
      out.replace(at, what.size(), with);
  };
  // The full path is replaced first; replacing the folder first would give "[upload]/file" instead
  // of the name. Example: with path /w/s1/a.yaml and shown name config.yaml, "/w/s1/a.yaml failed"
  // becomes "config.yaml failed", and a bare "/w/s1" becomes "[upload]".
  replace_all(upload.path, upload.shown_name.empty() ? upload.name : upload.shown_name);
  replace_all(std::filesystem::path(upload.path).parent_path().string(), "[upload]");
  return out;
}

void run_entity_creation_task(const std::string& run_id, const RunRequest& request,
                              std::shared_ptr<RunProgress> progress, std::shared_ptr<StopSignal> stop) {
  AutomatorState& session = state();
  // Declared outside the try so the handlers can still hide paths; before the lookup, shown()
  // leaves text unchanged.
  std::optional<UploadedFile> upload;
  // Every message of the run names the upload as the operator knows it.
  auto shown = [&upload](const std::string& text) { return upload ? hide_upload_paths(text, *upload) : text; };
  try {
    auto token = session.token();
    std::string base_url = session.base_url();
    // The login is checked again on the worker, and the token and URL read here are the ones the
    // run keeps.
    if (!token || base_url.empty()) {
      session.finalize_run(run_id, "failed", std::string("Authentication required"));
      return;
    }
    upload = session.get_upload(request.yaml_file_id);
    if (!upload) {
      session.finalize_run(run_id, "failed", std::string("Uploaded YAML not found"));
      return;
    }
    const EngineSettings settings =
        run_settings(session, request, *token, base_url, std::move(progress), std::move(stop));
    // Captures session and shown by reference, which holds because the callback is used only
    // inside this call.
    LogCallback callback = [&session, run_id, &shown](const std::string& line) {
      session.append_log(run_id, shown(line));
    };

    // The document is read once and handed to every step.
    YamlFileRead read = read_yaml_file(upload->path);
    if (read.problem) {
      session.finalize_run(run_id, "failed", shown(*read.problem));
      return;
    }
    const EngineDocument document{std::move(read.document), upload->path};
    const std::string shown_name = upload->shown_name.empty() ? upload->name : upload->shown_name;
    EngineSettings applied = settings;
    // Planning runs for a plan-only request and for an only-changes request; the latter then
    // applies just what the plan found, through package::only_changes_settings.
    if (request.plan || request.only_changes) {
      const std::optional<Json> plan = plan_all_pairs(settings, request, document, shown_name, callback, run_id);
      if (!plan) return;  // the plan run failed and was finalised
      if (request.plan) {
        session.finalize_run(run_id, "completed");
        return;
      }
      applied = package::only_changes_settings(settings, *plan);
    }
    auto [success, error] = run_all_pairs(applied, request, document, shown_name, callback);
    // A failed run's error has upload paths hidden; a failure without a message is finalised
    // without one.
    if (success)
      session.finalize_run(run_id, "completed");
    else
      session.finalize_run(run_id, "failed", error ? std::optional<std::string>(shown(*error)) : std::nullopt);
  } catch (const RunStopped& e) {
    // A stop is logged, appended to the run's log and finalised as failed, and its message is not
    // passed through shown().
    log_info(std::string(e.what()));
    session.append_log(run_id, e.what());
    session.finalize_run(run_id, "failed", std::string(e.what()));
  } catch (const std::exception& e) {
    log_exception("Entity creation run failed", e);
    // Other errors have upload paths hidden before they reach the run's status.
    session.finalize_run(run_id, "failed", shown(e.what()));
  } catch (...) {
    // Exceptions not derived from std::exception carry no message, so a fixed one is used.
    session.finalize_run(run_id, "failed", std::string("Unknown error"));
  }
}

std::string start_entity_creation_run(const RunRequest& request) {
  // Only an upload whose check found errors is refused here. A missing upload is left to the task,
  // which finalises it as "Uploaded YAML not found". The message reads "found 1 error" or "found 3
  // errors".
  if (auto upload = state().get_upload(request.yaml_file_id); upload && upload->check_errors > 0 && !request.run_anyway)
    throw RunRefused(400, "The check of " + upload->shown_name + " found " + std::to_string(upload->check_errors) +
                              (upload->check_errors == 1 ? " error" : " errors") +
                              ": correct the document and upload it again, or ask to run anyway (runAnyway)");
  // Registers the run before the worker exists, so the worker always finds its id.
  RunStatus run = state().start_run();
  std::string run_id = run.run_id;
  try {
    // Everything is captured by value because the detached thread outlives this call.
    std::thread([run_id, request, progress = run.progress, stop = run.stop] {
      run_entity_creation_task(run_id, request, progress, stop);
    }).detach();
  } catch (const std::exception& e) {
    // Without a worker the run would stay "running" for ever.
    state().finalize_run(run_id, "failed", std::string("Could not start the run: ") + e.what());
    throw;
  }
  return run_id;
}

}  // namespace qv
