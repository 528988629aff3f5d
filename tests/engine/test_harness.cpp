/*
 * Shared helpers for engine tests: a scratch folder for each process and one sandbox hub, started
 * on first use and set up as the Vantor endpoint. Other helpers run create_all_entities_main while
 * capturing its log records, printed lines and lock-file markers. A test usually calls
 * fresh_hub_state to reset the sandbox and get a token, then run_engine or run_engine_with, then
 * inspects the sandbox journal through journal_requests or entity_chunks. json_subset_diff checks
 * actual JSON against an expected pattern, and with_hub_ids first fills that pattern's group and
 * entity placeholders with ids read back from the hub.
 */
#include "engine/engine_harness.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <unistd.h>

#include "core/errors.h"
#include "core/text.h"
#include "engine/create_all_entities.h"
#include "engine/udfs.h"
#include "hub/vantor_client.h"
#include "log/log.h"

namespace qv::test {

// The folder name includes the pid, so test processes running side by side get separate folders.
// The lambda runs only on the first call; later calls return the same path without touching the
// disk.
std::string scratch_dir() {
  static const std::string dir = [] {
    auto path = std::filesystem::temp_directory_path() / ("qv-engine-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    return path.string();
  }();
  return dir;
}

// The static is set up on the first call only. HOME, LOG_DIR, the log level and the Vantor client
// are therefore configured once, before any test talks to the sandbox, and the sandbox then lives
// until the process exits.
SandboxProcess& engine_sandbox() {
  static std::unique_ptr<SandboxProcess> sandbox = [] {
    qv::set_env("HOME", scratch_dir());
    qv::set_env("LOG_DIR", scratch_dir() + "/logs");
    qv::set_log_level(qv::LogLevel::Info);
    auto s = std::make_unique<SandboxProcess>();
    qv::configure_vantor(s->base_url(), false, false);
    return s;
  }();
  return *sandbox;
}

// Resets first so the token is issued on the clean state. Clears the journal last so the reset and
// login requests never show up in a test's journal_requests counts.
std::string fresh_hub_state() {
  SandboxProcess& s = engine_sandbox();
  s.control("POST", "/__sandbox/reset");
  std::string token = s.login_token();
  s.clear_journal();
  return token;
}

// Substring search over every captured record, returning true on the first hit. It returns false
// when records is empty.
bool RunOutcome::logged(const std::string& needle) const {
  for (const auto& r : records)
    if (r.find(needle) != std::string::npos) return true;
  return false;
}

bool RunOutcome::printed_text(const std::string& needle) const {
  for (const auto& p : printed)
    if (p.find(needle) != std::string::npos) return true;
  return false;
}

qv::EngineSettings engine_settings(const EngineRunArgs& run_args) {
  // Each run asks the hub for its version, whatever ran before it.
  qv::forget_udf_signature_decisions();
  qv::EngineSettings settings;
  settings.hub = qv::installed_hub_session(run_args.token);
  settings.create_tables = run_args.create_tables;
  settings.enable_scheduling = run_args.enable_scheduling;
  settings.hub_concurrency = run_args.hub_concurrency;
  // An empty URL when scheduler_direct is false; otherwise the sandbox's own base URL is used.
  settings.scheduler.url = run_args.scheduler_direct ? engine_sandbox().base_url() : "";
  settings.scheduler.wait = run_args.scheduler_wait;
  // A new progress object for each run, shared with RunOutcome::progress so a test can read it
  // after the run.
  settings.progress = std::make_shared<qv::RunProgress>();
  return settings;
}

RunOutcome run_engine(const EngineRunArgs& run_args) { return run_engine_with(engine_settings(run_args), run_args); }

// Lock files from an earlier run are deleted first, so the two markers read at the end reflect
// only this run.
RunOutcome run_engine_with(const qv::EngineSettings& settings, const EngineRunArgs& run_args) {
  RunOutcome out;
  const std::filesystem::path locks = std::filesystem::path(scratch_dir()) / "Library/Logs/QuorviaAutomator/locks";
  std::filesystem::remove(locks / "complete.lck");
  std::filesystem::remove(locks / "failure.lck");
  out.progress = settings.progress;
  {
    // The capture lives only in this block. Exceptions from the run are stored in error rather
    // than propagated, so a failing run still yields its log records, printed lines and markers.
    qv::OutputCapture capture([&out](const std::string& m) { out.records.push_back(m); }, qv::LogLevel::Info);
    try {
      out.result = qv::create_all_entities_main(settings, run_args.pipeline, run_args.source_schema,
                                                run_args.target_schema, run_args.source_type, run_args.target_type,
                                                qv::load_engine_document(run_args.yaml_file), run_args.skip_errors,
                                                run_args.chunk_size);
    } catch (const std::exception& e) {
      out.error = e.what();
    }
    // Read while the capture still exists, before it is destroyed at the end of the block.
    out.printed = capture.printed_lines();
  }
  out.complete_marker = std::filesystem::exists(locks / "complete.lck");
  out.failure_marker = std::filesystem::exists(locks / "failure.lck");
  return out;
}

// An empty method or empty suffix matches every request. For example, the suffix
// "/config/entities" matches the path "/pipelines/p1/config/entities".
qv::Json journal_requests(const std::string& method, const std::string& path_suffix) {
  qv::Json all = engine_sandbox().journal();
  qv::Json out = qv::Json::array();
  for (const auto& r : all) {
    if (!method.empty() && r.value("method", std::string()) != method) continue;
    const std::string path = r.value("path", std::string());
    // The length check comes first so that path.size() - path_suffix.size() cannot wrap around for
    // paths shorter than the suffix.
    if (!path_suffix.empty() &&
        (path.size() < path_suffix.size() || path.compare(path.size() - path_suffix.size(), path_suffix.size(),
                                                          path_suffix) != 0))
      continue;
    out.push_back(r);
  }
  return out;
}

// One element per PUT of the pipeline's entities, in journal order, so the vector's size is the
// number of chunks sent.
std::vector<qv::Json> entity_chunks(const std::string& pipeline_id) {
  std::vector<qv::Json> chunks;
  for (const auto& r : journal_requests("PUT", "/pipelines/" + pipeline_id + "/config/entities"))
    chunks.push_back(r["body"]["entities"]);
  return chunks;
}

// Objects in expected need only their listed keys to match. "$any" matches any value, "$absent"
// requires the key to be missing, and "$keys" lists every member name of actual in order. Arrays
// must match in length and element by element. The result is a message for the first mismatch,
// prefixed with its path, or nullopt when everything matches.
std::optional<std::string> json_subset_diff(const qv::Json& expected, const qv::Json& actual,
                                            const std::string& path) {
  if (expected == qv::Json("$any")) return std::nullopt;
  if (expected.is_object()) {
    if (!actual.is_object()) return path + ": expected an object, got " + actual.dump();
    for (auto it = expected.begin(); it != expected.end(); ++it) {
      const std::string& key = it.key();
      if (key == "$keys") {
        qv::Json keys = qv::Json::array();
        for (auto a = actual.begin(); a != actual.end(); ++a) keys.push_back(a.key());
        // Compares all member names of actual, in the Json type's iteration order, against the
        // given array.
        if (keys != it.value()) return path + ": member order " + keys.dump() + ", expected " + it.value().dump();
        continue;
      }
      if (it.value() == qv::Json("$absent")) {
        if (actual.contains(key)) return path + "." + key + ": expected no member, got " + actual[key].dump();
        continue;
      }
      if (!actual.contains(key)) return path + "." + key + ": missing";
      if (auto d = json_subset_diff(it.value(), actual[key], path + "." + key)) return d;
    }
    return std::nullopt;
  }
  if (expected.is_array()) {
    if (!actual.is_array()) return path + ": expected a list, got " + actual.dump();
    if (expected.size() != actual.size())
      return path + ": " + std::to_string(actual.size()) + " elements, expected " +
             std::to_string(expected.size()) + ": " + actual.dump();
    for (size_t i = 0; i < expected.size(); ++i)
      if (auto d = json_subset_diff(expected[i], actual[i], path + "[" + std::to_string(i) + "]")) return d;
    return std::nullopt;
  }
  // Scalars, and objects or arrays met against a scalar pattern, fall through to plain equality.
  if (expected != actual) return path + ": " + actual.dump() + ", expected " + expected.dump();
  return std::nullopt;
}

namespace {

// Longer placeholders first, so that "$entity:a.b2" is not read as "$entity:a.b" + "2".
void replace_ids(qv::Json& value, const std::vector<std::pair<std::string, std::string>>& ids) {
  if (value.is_string()) {
    std::string text = value.get<std::string>();
    for (const auto& [placeholder, id] : ids)
      for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + id.size()))
        text.replace(at, placeholder.size(), id);
    value = text;
  } else if (value.is_array() || value.is_object()) {
    // Recurses into every array element and object value; numbers, booleans and null stay
    // unchanged.
    for (auto& child : value) replace_ids(child, ids);
  }
}

}  // namespace

qv::Json with_hub_ids(const qv::Json& value, const std::string& pipeline_id, const std::string& token) {
  std::map<std::string, std::string> ids;
  SandboxProcess& hub = engine_sandbox();
  for (const auto& g : hub.request("GET", "/pipelines/" + pipeline_id + "/config/groups", nullptr, token).json())
    ids["$group:" + g.value("name", std::string())] = g.value("groupId", std::string());
  for (const auto& item : hub.request("GET", "/pipelines/" + pipeline_id + "/entities", nullptr, token).json())
    ids["$entity:" + item["entity"].value("entityName", std::string())] = item["entity"].value("entityId", std::string());
  std::vector<std::pair<std::string, std::string>> ordered(ids.begin(), ids.end());
  // Sorting by descending length puts the longest placeholder first; std::sort leaves ties in no
  // fixed order.
  std::sort(ordered.begin(), ordered.end(),
            [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  qv::Json out = value;
  replace_ids(out, ordered);
  return out;
}

}  // namespace qv::test
