#include "app/session_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "core/errors.h"
#include "core/text.h"

namespace fs = std::filesystem;

namespace qv {
namespace {

std::mutex g_sdk_mu;
SdkTokenSource& sdk_source() {
  static SdkTokenSource source;
  return source;
}

const char* py_bool(bool v) { return v ? "True" : "False"; }

}  // namespace

AutomatorState::AutomatorState() { reset_locked(); }

void AutomatorState::reset_locked() {
  token_.reset();
  client_.reset();
  horlo_token_.reset();
  base_url_ = get_env("VANTOR_URL").value_or("https://localhost");
  use_ssl_ = true;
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
  fs::remove(token_file_path(), ec);
}

HubSession AutomatorState::hub() const {
  std::lock_guard<std::mutex> lock(mu_);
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
  std::string id = uuid4_hex();
  std::lock_guard<std::mutex> lock(uploads_mu_);
  uploads_[id] = UploadedFile{id, name, path};
  return id;
}

std::optional<std::string> AutomatorState::get_upload_path(const std::string& file_id) const {
  std::lock_guard<std::mutex> lock(uploads_mu_);
  auto it = uploads_.find(file_id);
  if (it == uploads_.end()) return std::nullopt;
  return it->second.path;
}

RunStatus AutomatorState::start_run() {
  std::lock_guard<std::mutex> lock(mu_);
  if (current_run_ && current_run_->status == "running") throw Error("A run is already in progress");
  RunStatus run;
  run.run_id = uuid4_hex();
  run.status = "running";
  current_run_ = run;
  return run;
}

void AutomatorState::append_log(const std::string& run_id, const std::string& line) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!current_run_ || current_run_->run_id != run_id) return;
  current_run_->logs.push_back(line);
}

void AutomatorState::finalize_run(const std::string& run_id, const std::string& status,
                                  const std::optional<std::string>& error) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!current_run_ || current_run_->run_id != run_id) return;
  current_run_->status = status;
  current_run_->error = error;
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
  std::lock_guard<std::mutex> lock(mu_);
  if (!current_run_) return std::nullopt;
  RunView v;
  v.id = current_run_->run_id;
  v.status = current_run_->status;
  v.log_count = current_run_->logs.size();
  v.error = current_run_->error;
  if (current_run_->progress) v.progress = current_run_->progress->to_json();
  if (since) {
    size_t from = std::min(*since, current_run_->logs.size());
    v.logs = std::vector<std::string>(current_run_->logs.begin() + static_cast<std::ptrdiff_t>(from),
                                      current_run_->logs.end());
  } else if (include_logs) {
    v.logs = current_run_->logs;
  }
  return v;
}

void AutomatorState::set_vantor_overview(const Json& overview) {
  std::lock_guard<std::mutex> lock(mu_);
  vantor_overview_ = overview;
}

void AutomatorState::begin_duplicate() {
  std::lock_guard<std::mutex> lock(mu_);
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
  if (!duplicate_in_progress_) return false;
  duplicate_cancel_requested_ = true;
  return true;
}

bool AutomatorState::is_duplicate_cancelled() const {
  std::lock_guard<std::mutex> lock(mu_);
  return duplicate_cancel_requested_;
}

Json AutomatorState::snapshot() const {
  std::lock_guard<std::mutex> lock(mu_);
  Json run = nullptr;
  if (current_run_) {
    run = Json{{"id", current_run_->run_id},
               {"status", current_run_->status},
               {"logs", current_run_->logs},
               {"error", opt_text(current_run_->error)}};
  }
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
      source = sdk_source();
    }
    if (!source) return std::nullopt;
    auto token = source(base_url, use_ssl, skip_verify);
    if (!token || token->empty()) return std::nullopt;
    return token;
  } catch (...) {
    return std::nullopt;
  }
}

std::string token_file_path() { return (fs::path(installation_root()) / ".quorvia_mcp_token").string(); }

void write_token_file(const std::string& path, const std::string& token, const std::string& base_url,
                      std::optional<bool> use_ssl, std::optional<bool> skip_verify) {
  std::string content = token + "\n" + base_url + "\n";
  if (use_ssl) content += std::string("SSL_ENABLED=") + py_bool(*use_ssl) + "\n";
  if (skip_verify) content += std::string("SSL_SKIP_VERIFY=") + py_bool(*skip_verify) + "\n";

  // The secret never exists on disk with wider permissions: a fresh temporary
  // file is created 0600 beside the target, filled, then renamed over it.
  std::string tmp = path + ".tmp." + uuid4_hex().substr(0, 8);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw Error("Cannot write the token file");
  const char* p = content.data();
  size_t left = content.size();
  bool ok = true;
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
  if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    throw Error("Cannot write the token file");
  }
}

}  // namespace qv
