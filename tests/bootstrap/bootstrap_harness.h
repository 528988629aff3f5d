// Running quorvia-bootstrap against the sandbox hub process in tests: a
// private folder per run (HOME for the markers, the log folder, the token
// file, configuration files), the bootstrapper started with small retry
// counts and pauses, and readers for what the sandbox then holds.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/text.h"
#include "support/process.h"
#include "support/sandbox_process.h"

namespace qv::test {

// The administrator of the sandbox seed and its initial password.
inline constexpr const char* kAdminInitialPassword = "quorvia-initial";

inline std::string example_bootstrap_file(const std::string& name) {
  return std::string(QV_TEST_DATA) + "/../examples/bootstrap/" + name;
}

class BootstrapFolder {
 public:
  BootstrapFolder()
      : root_(std::filesystem::temp_directory_path() / ("qv_bootstrap_" + qv::uuid4_hex().substr(0, 12))) {
    std::filesystem::create_directories(root_ / "home");
    std::filesystem::create_directories(root_ / "logs");
  }
  ~BootstrapFolder() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  BootstrapFolder(const BootstrapFolder&) = delete;
  BootstrapFolder& operator=(const BootstrapFolder&) = delete;

  std::string root() const { return root_.string(); }
  std::string home() const { return (root_ / "home").string(); }
  std::string logs() const { return (root_ / "logs").string(); }
  std::string token_path() const { return (root_ / "config" / "auth_token.json").string(); }
  std::string path(const std::string& relative) const { return (root_ / relative).string(); }

  // Writes a file below the folder (its folders made); returns its path.
  std::string write(const std::string& relative, const std::string& text) const {
    const auto p = root_ / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
  std::string write_json(const std::string& relative, const qv::Json& value) const {
    return write(relative, value.dump(2));
  }

  bool marker(const char* name) const {
    return std::filesystem::exists(root_ / "home/Library/Logs/QuorviaAutomator/locks" / name);
  }
  // The run's outcome as outside tooling reads it: the marker touched last
  // ("complete.lck" or "failure.lck"; entity creation children touch them
  // too), "" when there is none.
  std::string newest_marker() const {
    const auto dir = root_ / "home/Library/Logs/QuorviaAutomator/locks";
    std::string newest;
    std::filesystem::file_time_type newest_time{};
    for (const char* name : {"complete.lck", "failure.lck"}) {
      std::error_code ec;
      const auto t = std::filesystem::last_write_time(dir / name, ec);
      if (!ec && (newest.empty() || t > newest_time)) {
        newest = name;
        newest_time = t;
      }
    }
    return newest;
  }
  // Every log file of the folder, concatenated.
  std::string log_text() const {
    std::string all;
    for (const auto& e : std::filesystem::directory_iterator(root_ / "logs")) {
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      all += s.str();
    }
    return all;
  }
  std::optional<std::string> saved_token() const {
    std::ifstream in(token_path());
    if (!in) return std::nullopt;
    std::stringstream s;
    s << in.rdbuf();
    return qv::Json::parse(s.str()).at("token").get<std::string>();
  }

 private:
  std::filesystem::path root_;
};

struct BootstrapOutcome {
  int exit_code = -1;
  std::string out;
  std::string err;
  std::string output() const { return out + err; }
  bool said(const std::string& text) const { return output().find(text) != std::string::npos; }
};

// The environment of a run: every setting the bootstrapper reads, with small
// retry counts and no pauses; `extra` overrides or adds.
inline EnvList bootstrap_environment(const BootstrapFolder& folder, const std::string& vantor_url,
                                     const std::string& config, const std::string& tables_list,
                                     const EnvList& extra) {
  EnvList env = {{"HOME", folder.home()},
                 {"LOG_DIR", folder.logs()},
                 {"LOG_LEVEL", "DEBUG"},
                 {"VANTOR_URL", vantor_url},
                 {"DEFAULT_PASSWORD", kAdminInitialPassword},
                 {"FILE_CONF_PATH", config},
                 {"TABLE_LIST_YAML", tables_list},
                 {"AUTH_TOKEN_PATH", folder.token_path()},
                 {"ENTITY_START_TIMEOUT", "0"},
                 {"VANTOR_READY_ATTEMPTS", "3"},
                 {"VANTOR_READY_PAUSE", "0.05"},
                 {"SDK_AUTH_ATTEMPTS", "3"},
                 {"SDK_AUTH_PAUSE", "0.01"},
                 {"USE_SDK", "false"},
                 {"SOURCE_TYPE", ""},
                 {"TARGET_TYPE", ""},
                 {"SSL_ENABLED", "false"},
                 {"SSL_SKIP_VERIFY", "false"},
                 {"QUORVIA_SDK_LIBRARY", ""},
                 {"QUORVIA_SECURITY_CONFIG", folder.path("no-security-config.json")}};
  for (const auto& [name, value] : extra) {
    bool replaced = false;
    for (auto& entry : env)
      if (entry.first == name) {
        entry.second = value;
        replaced = true;
      }
    if (!replaced) env.emplace_back(name, value);
  }
  return env;
}

inline std::vector<std::string> bootstrap_argv(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {std::string(QV_BIN_DIR) + "/quorvia-bootstrap"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// Runs the bootstrapper to its end, in the folder as working folder.
inline BootstrapOutcome run_bootstrap(const BootstrapFolder& folder, const std::string& vantor_url,
                                      const std::string& config, const std::string& tables_list,
                                      const EnvList& extra = {}, const std::vector<std::string>& args = {}) {
  CommandResult r = run_command(bootstrap_argv(args), "",
                                bootstrap_environment(folder, vantor_url, config, tables_list, extra), folder.root(),
                                std::chrono::minutes(2));
  return BootstrapOutcome{r.exit_code, r.out, r.err};
}

// --- What the sandbox holds -------------------------------------------------

inline qv::Json sandbox_state(SandboxProcess& hub) { return hub.control("GET", "/__sandbox/state"); }

// The pipeline of the state named `name` (null when none).
inline qv::Json pipeline_named(const qv::Json& state, const std::string& name) {
  for (const auto& p : state.at("pipelines"))
    if (p.value("name", std::string()) == name) return p;
  return nullptr;
}

inline qv::Json user_named(const qv::Json& state, const std::string& name) {
  for (const auto& u : state.at("users"))
    if (u.value("username", std::string()) == name) return u;
  return nullptr;
}

// Journal entries whose method is `method` and whose path matches `path_regex`.
inline std::vector<qv::Json> requests(const qv::Json& journal, const std::string& method,
                                      const std::string& path_regex) {
  std::vector<qv::Json> out;
  const std::regex pattern(path_regex);
  for (const auto& e : journal)
    if (e.value("method", std::string()) == method && std::regex_search(e.value("path", std::string()), pattern))
      out.push_back(e);
  return out;
}

// The position in the journal of the first request matching, -1 when none.
inline long first_position(const qv::Json& journal, const std::string& method, const std::string& path_regex) {
  const std::regex pattern(path_regex);
  for (size_t i = 0; i < journal.size(); ++i)
    if (journal[i].value("method", std::string()) == method &&
        std::regex_search(journal[i].value("path", std::string()), pattern))
      return static_cast<long>(i);
  return -1;
}

}  // namespace qv::test
