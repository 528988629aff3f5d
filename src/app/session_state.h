// The process-wide session of the web application: the operator's hub login,
// preferences, uploaded configurations, the current entity-creation run with
// its log, the duplication flags and the last hub overview. One lock guards it;
// uploads have a lock of their own because request handlers run concurrently.
#pragma once
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "engine/run_settings.h"
#include "hub/hub_session.h"

namespace qv {

struct UploadedFile {
  std::string file_id;     // 32 lower-case hexadecimal digits
  std::string name;        // the file name the browser sent
  std::string path;        // where the configuration file was stored
  std::string shown_name;  // how messages name the configuration (never a workspace path)
  int check_errors = 0;    // errors the document check found at upload
};

struct RunStatus {
  using Clock = std::chrono::steady_clock;
  std::string run_id;
  std::string status = "idle";  // "running", then "completed" or "failed"
  std::vector<std::string> logs;
  std::optional<std::string> error;
  std::shared_ptr<RunProgress> progress = std::make_shared<RunProgress>();
  std::shared_ptr<StopSignal> stop = std::make_shared<StopSignal>();
  std::chrono::system_clock::time_point started_at = std::chrono::system_clock::now();
  Clock::time_point started = Clock::now();
  std::optional<Clock::time_point> ended;  // set when the run is finalised
  Json plan;                               // the run's plan document (preview runs); null: none
};

// A consistent view of the current run for GET /api/run/current and the
// state answer (which never carries the log).
struct RunView {
  std::string id;
  std::string status;
  size_t log_count = 0;
  std::optional<std::string> error;
  std::optional<std::vector<std::string>> logs;  // only when asked for
  size_t log_start = 0;                          // index of logs[0] in the whole log
  Json progress = nullptr;                       // the run's counters
  std::string started_at;                        // ISO 8601, UTC
  double elapsed_seconds = 0;                    // until now, or until the run ended
  bool stop_requested = false;
  bool plan_ready = false;                       // GET /api/run/plan has the run's plan
};

// Which lines of the log a run view carries.
struct LogSlice {
  bool include = false;               // no lines at all unless set
  size_t since = 0;                   // first line
  std::optional<size_t> max_lines;    // a page: at most this many lines ...
  std::optional<size_t> max_bytes;    // ... and, past the first, this many bytes
};

// The JSON form of a view: {"id", "status", "logCount", "error", "logs",
// "logStart", "progress", "startedAt", "elapsedSeconds", "stopRequested"}.
Json run_view_json(const RunView& view);

class AutomatorState {
 public:
  AutomatorState();

  // Login and logout. set_auth keeps the session of a successful login (its
  // client and token), asks the SDK token source for a scheduler token and
  // writes the token file; clear_auth removes it.
  void set_auth(const HubSession& hub, const std::string& base_url, std::optional<bool> use_ssl,
                std::optional<bool> skip_verify);
  void clear_auth();

  // The logged-in hub session (client and token); not connected before a login.
  HubSession hub() const;
  std::optional<std::string> token() const;
  std::string base_url() const;
  std::optional<bool> use_ssl() const;
  std::optional<bool> skip_verify() const;
  // The scheduler token when there is one, else the hub token.
  std::optional<std::string> horlo_token() const;

  void set_preferences(bool enable_scheduling, bool create_tables);
  Json preferences() const;  // {"enableScheduling": .., "createTables": ..}

  std::string register_upload(const std::string& path, const std::string& name);
  // Registers an upload with the name messages use and its check's error count.
  std::string register_upload(UploadedFile upload);
  std::optional<std::string> get_upload_path(const std::string& file_id) const;
  std::optional<UploadedFile> get_upload(const std::string& file_id) const;

  // Throws qv::Error("A run is already in progress") while a run is running.
  RunStatus start_run();
  void append_log(const std::string& run_id, const std::string& line);
  // The plan of the run (ignored when `run_id` is no longer the current run).
  void set_run_plan(const std::string& run_id, Json plan);
  // The current run's plan; null when there is none.
  Json run_plan() const;
  void finalize_run(const std::string& run_id, const std::string& status,
                    const std::optional<std::string>& error = std::nullopt);
  std::optional<Json> current_run_snapshot() const;  // id, status, logCount, error
  std::optional<std::vector<std::string>> get_logs(const std::string& run_id) const;
  // Snapshot and log lines taken under one lock; `since` keeps lines[since:].
  std::optional<RunView> run_view(bool include_logs, std::optional<size_t> since = std::nullopt) const;
  std::optional<RunView> run_view(const LogSlice& slice) const;
  // Asks the running run to stop at its next stop point; false when no run is running.
  bool request_run_stop();

  void set_vantor_overview(const Json& overview);

  // Throws qv::Error("Duplicate already running") while one is in progress.
  void begin_duplicate();
  void end_duplicate();
  bool request_duplicate_cancel();
  bool is_duplicate_cancelled() const;

  // The map behind the state answer; its run carries no log lines (`logs` is
  // null, `logCount` says how many there are).
  Json snapshot() const;

  // Reset to the start-up values (tests).
  void reset_for_tests();

 private:
  void reset_locked();

  mutable std::mutex mu_;
  std::optional<std::string> token_;
  std::shared_ptr<const VantorClient> client_;
  std::optional<std::string> horlo_token_;
  std::string base_url_;
  std::optional<bool> use_ssl_;
  std::optional<bool> skip_verify_;
  bool enable_scheduling_ = true;
  bool create_tables_ = true;
  std::optional<RunStatus> current_run_;
  bool duplicate_in_progress_ = false;
  bool duplicate_cancel_requested_ = false;
  std::optional<Json> vantor_overview_;

  mutable std::mutex uploads_mu_;
  std::map<std::string, UploadedFile> uploads_;
};

// The one session of the process.
AutomatorState& state();

// The scheduler token source used at login. Yields nothing until a product SDK
// source is installed with set_sdk_token_source.
using SdkTokenSource = std::function<std::optional<std::string>(
    const std::string& base_url, std::optional<bool> use_ssl, std::optional<bool> skip_verify)>;
void set_sdk_token_source(SdkTokenSource source);
std::optional<std::string> _try_get_sdk_token(const std::string& base_url, std::optional<bool> use_ssl,
                                              std::optional<bool> skip_verify);

// The token file for a separately started tool server.
std::string token_file_path();
// Writes the file owner-only (created with mode 0600, then renamed into place).
void write_token_file(const std::string& path, const std::string& token, const std::string& base_url,
                      std::optional<bool> use_ssl, std::optional<bool> skip_verify);

}  // namespace qv
