/*
 * Holds the web application's session in one process-wide object: login details, preferences, the
 * current run with its log, the duplication flags, and registered uploads. Uploads are guarded by
 * uploads_mu_ and everything else by mu_. Accessors take the lock and return copies, so callers
 * never hold references into the state. Login keeps the hub session, asks an installable SDK token
 * source for a scheduler token, and writes a token file for a separately started tool server
 * through an owner-only temporary file that is renamed into place. Run views cut their log page
 * under the same lock that reads the run's status.
 */
#include "app/session_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "core/errors.h"
#include "core/text.h"

namespace fs = std::filesystem;

namespace qv {
namespace {

// Guards replacement and copying of the SDK token source. _try_get_sdk_token copies the source out
// under this lock and calls the copy after releasing it.
std::mutex g_sdk_mu;
SdkTokenSource& sdk_source() {
  static SdkTokenSource source;
  return source;
}


// TLS before any login: SSL_ENABLED when it is set, else the scheme of the
// configured hub address, so that a plain-HTTP hub (the sandbox `make run`
// starts) is offered with TLS off; true for the default address.
bool initial_use_ssl(const std::string& base_url) {
  // An SSL_ENABLED made only of blanks counts as unset. Only true, 1, yes or on (in any case) give
  // true; any other value gives false.
  if (auto v = get_env("SSL_ENABLED"); v && !trim(*v).empty()) {
    const std::string t = to_lower(trim(*v));
    return t == "true" || t == "1" || t == "yes" || t == "on";
  }
  return !starts_with_ci(trim(base_url), "http://");
}

std::string iso_utc(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  // gmtime_r fills a caller-owned tm in UTC, with no shared static buffer. The formatted text is
  // 20 characters, well within the 32-byte buffer.
  gmtime_r(&secs, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// Lines [since, ...) of `logs`, cut to the slice's page limits (a page holds
// at least one line when any is left).
std::vector<std::string> log_page(const std::vector<std::string>& logs, const LogSlice& slice) {
  // A `since` past the end gives an empty page instead of iterators beyond the end.
  size_t from = std::min(slice.since, logs.size());
  size_t to = logs.size();
  if (slice.max_lines) to = std::min(to, from + *slice.max_lines);
  if (slice.max_bytes) {
    size_t bytes = 0;
    for (size_t i = from; i < to; ++i) {
      bytes += logs[i].size();
      // The first line always stays, even when it alone exceeds max_bytes. For example, with lines
      // of 50, 30 and 40 bytes and max_bytes 60, the total reaches 80 at the second line, so the
      // page holds one line.
      if (i > from && bytes > *slice.max_bytes) {
        to = i;
        break;
      }
    }
  }
  return std::vector<std::string>(logs.begin() + static_cast<std::ptrdiff_t>(from),
                                   logs.begin() + static_cast<std::ptrdiff_t>(to));
}

}  // namespace

// The start-up values come from reset_locked. No lock is taken because no other thread can see the
// object yet.
AutomatorState::AutomatorState() { reset_locked(); }

void AutomatorState::reset_locked() {
  token_.reset();
  client_.reset();
  horlo_token_.reset();
  base_url_ = get_env("VANTOR_URL").value_or("https://localhost");
  use_ssl_ = initial_use_ssl(base_url_);
  skip_verify_ = true;
  enable_scheduling_ = true;
  create_tables_ = true;
  current_run_.reset();
  duplicate_in_progress_ = false;
  duplicate_cancel_requested_ = false;
  vantor_overview_.reset();
}

void AutomatorState::reset_for_tests() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The two locks are taken one after the other, never nested.
    reset_locked();
  }
  std::lock_guard<std::mutex> lock(uploads_mu_);
  uploads_.clear();
}

void AutomatorState::set_auth(const HubSession& hub, const std::string& base_url,
                              std::optional<bool> use_ssl, std::optional<bool> skip_verify) {
  std::lock_guard<std::mutex> lock(mu_);
  const std::string& token = hub.token;
  token_ = token;
  client_ = hub.client;
  base_url_ = base_url;
  use_ssl_ = use_ssl;
  skip_verify_ = skip_verify;
  // The SDK source is called while mu_ is held, so every other reader of the state waits until the
  // source returns.
  horlo_token_ = _try_get_sdk_token(base_url, use_ssl, skip_verify);
  try {
    write_token_file(token_file_path(), token, base_url, use_ssl, skip_verify);
  } catch (...) {
    // The tool server then simply finds no login; the operator's login stands.
  }
}

void AutomatorState::clear_auth() {
  std::lock_guard<std::mutex> lock(mu_);
  token_.reset();
  client_.reset();
  horlo_token_.reset();
  vantor_overview_.reset();
  std::error_code ec;
  // The error_code overload keeps a missing file or a failed removal silent, so logging out never
  // throws here.
  fs::remove(token_file_path(), ec);
}

HubSession AutomatorState::hub() const {
  std::lock_guard<std::mutex> lock(mu_);
  // Before a login the client pointer is empty and the token is the empty string.
  return HubSession{client_, token_.value_or("")};
}

std::optional<std::string> AutomatorState::token() const {
  std::lock_guard<std::mutex> lock(mu_);
  return token_;
}
std::string AutomatorState::base_url() const {
  std::lock_guard<std::mutex> lock(mu_);
  return base_url_;
}
std::optional<bool> AutomatorState::use_ssl() const {
  std::lock_guard<std::mutex> lock(mu_);
  return use_ssl_;
}
std::optional<bool> AutomatorState::skip_verify() const {
  std::lock_guard<std::mutex> lock(mu_);
  return skip_verify_;
}
std::optional<std::string> AutomatorState::horlo_token() const {
  std::lock_guard<std::mutex> lock(mu_);
  // Falls back to the hub token when no scheduler token was obtained. With neither token present,
  // the result is nullopt.
  return horlo_token_ ? horlo_token_ : token_;
}

void AutomatorState::set_preferences(bool enable_scheduling, bool create_tables) {
  std::lock_guard<std::mutex> lock(mu_);
  enable_scheduling_ = enable_scheduling;
  create_tables_ = create_tables;
}

Json AutomatorState::preferences() const {
  std::lock_guard<std::mutex> lock(mu_);
  return Json{{"enableScheduling", enable_scheduling_}, {"createTables", create_tables_}};
}

std::string AutomatorState::register_upload(const std::string& path, const std::string& name) {
  // The id is made outside the lock. This overload sets shown_name to the browser's name and
  // leaves check_errors at zero.
  std::string id = uuid4_hex();
  std::lock_guard<std::mutex> lock(uploads_mu_);
  uploads_[id] = UploadedFile{id, name, path, name};
  return id;
}

std::string AutomatorState::register_upload(UploadedFile upload) {
  // Any file_id the caller set is replaced with a fresh one. An empty shown_name falls back to the
  // browser's name.
  upload.file_id = uuid4_hex();
  if (upload.shown_name.empty()) upload.shown_name = upload.name;
  std::string id = upload.file_id;
  std::lock_guard<std::mutex> lock(uploads_mu_);
  uploads_[id] = std::move(upload);
  return id;
}

std::optional<UploadedFile> AutomatorState::get_upload(const std::string& file_id) const {
  std::lock_guard<std::mutex> lock(uploads_mu_);
  auto it = uploads_.find(file_id);
  if (it == uploads_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> AutomatorState::get_upload_path(const std::string& file_id) const {
  std::lock_guard<std::mutex> lock(uploads_mu_);
  auto it = uploads_.find(file_id);
  if (it == uploads_.end()) return std::nullopt;
  return it->second.path;
}

RunStatus AutomatorState::start_run() {
  std::lock_guard<std::mutex> lock(mu_);
  // Only a run whose status is still "running" blocks a new one. A completed or failed run is
  // replaced, together with its log and plan.
  if (current_run_ && current_run_->status == "running") throw Error("A run is already in progress");
  RunStatus run;
  run.run_id = uuid4_hex();
  run.status = "running";
  current_run_ = run;
  return run;
}

void AutomatorState::append_log(const std::string& run_id, const std::string& line) {
  std::lock_guard<std::mutex> lock(mu_);
  // Lines for a run that is no longer current are dropped, so output that arrives late for an old
  // run never enters a newer run's log.
  if (!current_run_ || current_run_->run_id != run_id) return;
  current_run_->logs.push_back(line);
}

void AutomatorState::set_run_plan(const std::string& run_id, Json plan) {
  std::lock_guard<std::mutex> lock(mu_);
  if (current_run_ && current_run_->run_id == run_id) current_run_->plan = std::move(plan);
}

Json AutomatorState::run_plan() const {
  std::lock_guard<std::mutex> lock(mu_);
  return current_run_ ? current_run_->plan : Json();
}

void AutomatorState::finalize_run(const std::string& run_id, const std::string& status,
                                  const std::optional<std::string>& error) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!current_run_ || current_run_->run_id != run_id) return;
  current_run_->status = status;
  current_run_->error = error;
  // Only a status other than "running" stamps the end time. Finalising with "running" leaves the
  // elapsed time growing.
  if (status != "running") current_run_->ended = RunStatus::Clock::now();
}

bool AutomatorState::request_run_stop() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!current_run_ || current_run_->status != "running") return false;
  // Only the shared flag is set here; nothing in this method waits for the run to end.
  current_run_->stop->requested = true;
  return true;
}

static Json opt_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

std::optional<Json> AutomatorState::current_run_snapshot() const {
  std::lock_guard<std::mutex> lock(mu_);
  if (!current_run_) return std::nullopt;
  return Json{{"id", current_run_->run_id},
              {"status", current_run_->status},
              {"logCount", current_run_->logs.size()},
              {"error", opt_text(current_run_->error)}};
}

std::optional<std::vector<std::string>> AutomatorState::get_logs(const std::string& run_id) const {
  std::lock_guard<std::mutex> lock(mu_);
  if (!current_run_ || current_run_->run_id != run_id) return std::nullopt;
  return current_run_->logs;
}

std::optional<RunView> AutomatorState::run_view(bool include_logs, std::optional<size_t> since) const {
  LogSlice slice;
  // Passing `since` on its own also turns log lines on.
  slice.include = include_logs || since.has_value();
  slice.since = since.value_or(0);
  return run_view(slice);
}

std::optional<RunView> AutomatorState::run_view(const LogSlice& slice) const {
  std::lock_guard<std::mutex> lock(mu_);
  if (!current_run_) return std::nullopt;
  const RunStatus& run = *current_run_;
  RunView v;
  v.id = run.run_id;
  v.status = run.status;
  v.log_count = run.logs.size();
  v.error = run.error;
  if (run.progress) v.progress = run.progress->to_json();
  v.started_at = iso_utc(run.started_at);
  // A running run measures its elapsed time up to now, and a finished run up to its end time.
  const auto until = run.ended.value_or(RunStatus::Clock::now());
  v.elapsed_seconds = std::chrono::duration<double>(until - run.started).count();
  // The stop pointer is checked for null before its atomic flag is read.
  v.stop_requested = run.stop && run.stop->requested.load();
  v.plan_ready = !run.plan.is_null();
  if (slice.include) {
    // log_start is clamped the same way log_page clamps its start, so logs[0] is always line
    // log_start of the whole log.
    v.log_start = std::min(slice.since, run.logs.size());
    v.logs = log_page(run.logs, slice);
  }
  return v;
}

Json run_view_json(const RunView& view) {
  // logStart is null exactly when logs is null. elapsedSeconds is rounded to one decimal; for
  // example, 12.345 becomes 123.45, then 123, then 12.3.
  return Json{{"id", view.id},
              {"status", view.status},
              {"logCount", view.log_count},
              {"error", view.error ? Json(*view.error) : Json(nullptr)},
              {"logs", view.logs ? Json(*view.logs) : Json(nullptr)},
              {"logStart", view.logs ? Json(view.log_start) : Json(nullptr)},
              {"progress", view.progress},
              {"startedAt", view.started_at},
              {"elapsedSeconds", std::round(view.elapsed_seconds * 10) / 10},
              {"stopRequested", view.stop_requested},
              {"planReady", view.plan_ready}};
}

void AutomatorState::set_vantor_overview(const Json& overview) {
  std::lock_guard<std::mutex> lock(mu_);
  vantor_overview_ = overview;
}

void AutomatorState::begin_duplicate() {
  std::lock_guard<std::mutex> lock(mu_);
  // A second begin throws and leaves both flags unchanged. A successful begin clears any earlier
  // cancel request, so that request cannot stop the new duplication.
  if (duplicate_in_progress_) throw Error("Duplicate already running");
  duplicate_in_progress_ = true;
  duplicate_cancel_requested_ = false;
}

void AutomatorState::end_duplicate() {
  std::lock_guard<std::mutex> lock(mu_);
  duplicate_in_progress_ = false;
  duplicate_cancel_requested_ = false;
}

bool AutomatorState::request_duplicate_cancel() {
  std::lock_guard<std::mutex> lock(mu_);
  // Without a duplication in progress, nothing is set and false is returned.
  if (!duplicate_in_progress_) return false;
  duplicate_cancel_requested_ = true;
  return true;
}

bool AutomatorState::is_duplicate_cancelled() const {
  std::lock_guard<std::mutex> lock(mu_);
  return duplicate_cancel_requested_;
}

Json AutomatorState::snapshot() const {
  // The run without its log: the log can be megabytes, and the page that
  // asks for the state must not wait for it.
  std::optional<RunView> view = run_view(LogSlice{});
  Json run = view ? run_view_json(*view) : Json(nullptr);
  std::lock_guard<std::mutex> lock(mu_);
  auto opt_bool = [](std::optional<bool> b) { return b ? Json(*b) : Json(nullptr); };
  return Json{{"tokenPresent", token_.has_value()},
              {"baseUrl", base_url_},
              {"useSsl", opt_bool(use_ssl_)},
              {"skipVerify", opt_bool(skip_verify_)},
              {"enableScheduling", enable_scheduling_},
              {"createTables", create_tables_},
              {"run", run},
              {"duplicate", nullptr},
              {"vantorOverview", vantor_overview_ ? *vantor_overview_ : Json(nullptr)}};
}

AutomatorState& state() {
  // Allocated on the heap and never deleted, so no destructor runs at exit. The initialisation of
  // a function-local static runs once, even when several threads call at the same time.
  static AutomatorState* s = new AutomatorState();  // lives until exit, used by detached workers
  return *s;
}

void set_sdk_token_source(SdkTokenSource source) {
  std::lock_guard<std::mutex> lock(g_sdk_mu);
  sdk_source() = std::move(source);
}

std::optional<std::string> _try_get_sdk_token(const std::string& base_url, std::optional<bool> use_ssl,
                                              std::optional<bool> skip_verify) {
  try {
    // The source is given the hub's address and TLS switches as values; the
    // process environment is never rewritten for it.
    SdkTokenSource source;
    {
      std::lock_guard<std::mutex> lock(g_sdk_mu);
      // Copying the source under the lock and calling the copy outside it lets
      // set_sdk_token_source proceed while a login is waiting on the source.
      source = sdk_source();
    }
    if (!source) return std::nullopt;
    auto token = source(base_url, use_ssl, skip_verify);
    // An empty token counts as no token. Any exception thrown by the source also ends in nullopt.
    if (!token || token->empty()) return std::nullopt;
    return token;
  } catch (...) {
    return std::nullopt;
  }
}

std::string token_file_path() { return (fs::path(installation_root()) / ".quorvia_mcp_token").string(); }

void write_token_file(const std::string& path, const std::string& token, const std::string& base_url,
                      std::optional<bool> use_ssl, std::optional<bool> skip_verify) {
  // The layout is the token line, then the address line, then optional SSL_ENABLED= and
  // SSL_SKIP_VERIFY= lines whose values come from py_bool.
  std::string content = token + "\n" + base_url + "\n";
  if (use_ssl) content += std::string("SSL_ENABLED=") + py_bool(*use_ssl) + "\n";
  if (skip_verify) content += std::string("SSL_SKIP_VERIFY=") + py_bool(*skip_verify) + "\n";

  // The secret never exists on disk with wider permissions: a fresh temporary
  // file is created 0600 beside the target, filled, then renamed over it.
  std::string tmp = path + ".tmp." + uuid4_hex().substr(0, 8);
  // O_EXCL makes the open fail, instead of reusing the file, when the randomly named temporary
  // file already exists.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw Error("Cannot write the token file");
  const char* p = content.data();
  size_t left = content.size();
  bool ok = true;
  // Loops over short writes and retries on EINTR. Any other error stops the loop and marks the
  // write as failed.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  ::fchmod(fd, 0600);
  if (::close(fd) != 0) ok = false;
  // A rename within one file system replaces the target in one step, so readers see either the old
  // content or the new. On any failure the temporary file is removed and Error is thrown.
  if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    throw Error("Cannot write the token file");
  }
}

}  // namespace qv
