// Entity creation at scale: the create_all_entities program against the
// sandbox hub for a source schema of 1,000 tables of 20 columns, with a
// tables-list selecting all of them: half the tables in 50 entity groups,
// 100 chains of three tables (multi-table entities) and 200 schedules
// (150 entity, 40 group, 10 pipeline), at an added hub latency of 0 and 5 ms.
// Reports wall time, hub and scheduler requests (the sandbox journal), the
// program's own time (wall minus latency x requests) per table, its CPU time
// per request and its peak memory. The hub's own CPU time is shown beside
// it: the formula's "own time" includes the time the sandbox hub spends
// answering.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/text.h"
#include "hub/vantor_client.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kPipeline = "7f3c1a20-bench-0009";
constexpr int kTables = 1000;

struct Child {
  pid_t pid = -1;
  int out_fd = -1;
};

Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env_extra, bool capture,
            const std::string& out_path = "/dev/null") {
  int pipefd[2] = {-1, -1};
  if (capture && pipe(pipefd) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid == 0) {
    for (const auto& kv : env_extra) putenv(strdup(kv.c_str()));
    if (capture) {
      dup2(pipefd[1], 1);
      close(pipefd[0]);
    } else {
      int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
      dup2(fd, 2);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  Child c;
  c.pid = pid;
  if (capture) {
    close(pipefd[1]);
    c.out_fd = pipefd[0];
  }
  return c;
}

// Reads the sandbox's first output line and returns its port.
int wait_for_port(int fd) {
  std::string text;
  char buf[256];
  std::regex pattern(R"(listening on http://[^:]+:(\d+))");
  std::smatch m;
  while (!std::regex_search(text, m, pattern)) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) throw std::runtime_error("sandbox hub did not start: " + text);
    text.append(buf, static_cast<size_t>(n));
  }
  return std::stoi(m[1]);
}

constexpr int kGroups = 50;
constexpr int kGroupedTables = 500;   // tables 1-500, ten per group
constexpr int kChains = 100;          // tables 701-1000, three per chain
constexpr int kEntitySchedules = 150; // tables 501-650
constexpr int kGroupSchedules = 40;
constexpr int kPipelineSchedules = 10;
constexpr int kSchedules = kEntitySchedules + kGroupSchedules + kPipelineSchedules;
// Single-table entities (chain members are not) plus one per chain.
constexpr int kEntities = kTables - 3 * kChains + kChains;

std::string table_name(int t) {
  char name[32];
  std::snprintf(name, sizeof name, "bench_table_%04d", t);
  return name;
}

std::string write_tables_list(const std::string& dir) {
  std::string doc = "# All tables of the generated benchmark schema, with groups, chains and schedules.\n";
  doc += "bench:\n  target: BENCH\n  schedules:\n";
  for (int p = 1; p <= kPipelineSchedules; ++p)
    doc += "    - task_type: pipeline_snapshot\n      name: Pipeline snapshot " + std::to_string(p) +
           "\n      cron_expression: \"" + std::to_string(p) + " 3 * * *\"\n";
  doc += "  group_schedules:\n";
  for (int g = 1; g <= kGroupSchedules; ++g)
    doc += "    group_" + std::to_string(g) + ":\n      - task_type: group_start\n        schedule: {days_of_week: "
           "[monday], hour: 6, minute: " + std::to_string(g) + "}\n";
  doc += "  tables:\n    whitelist:\n";
  for (int t = 1; t <= kTables; ++t) doc += "      - " + table_name(t) + "\n";
  doc += "    custom:\n";
  for (int t = 1; t <= kTables; ++t) {
    std::string entry;
    if (t <= kGroupedTables) entry += "        groupId: group_" + std::to_string((t - 1) % kGroups + 1) + "\n";
    if (t > kTables - 3 * kChains)
      entry += "        chainId: chain_" + std::to_string((t - (kTables - 3 * kChains) - 1) / 3 + 1) + "\n";
    if (t > kGroupedTables && t <= kGroupedTables + kEntitySchedules)
      entry += "        schedules:\n          - task_type: entity_snapshot\n            cron_expression: \"0 " +
               std::to_string(t % 24) + " * * *\"\n";
    if (!entry.empty()) doc += "      " + table_name(t) + ":\n" + entry;
  }
  const std::string path = dir + "/bench-tables-list.yaml";
  std::ofstream(path) << doc;
  return path;
}

struct Figures {
  int latency_ms = 0;
  double wall_s = 0;
  long requests = 0;
  double cpu_s = 0;
  long max_rss_kb = 0;
  int exit_code = -1;
  long entities = 0;
  long jobs = 0;
  double hub_cpu_s = 0;
};

Figures run_once(const std::string& bin, int latency_ms, const std::string& yaml, const std::string& dir) {
  Child hub = spawn({bin + "/quorvia-sandbox-hub", "--port", "0", "--latency-ms", std::to_string(latency_ms),
                     "--seed", bin + "/sandbox_seed.json"},
                    {}, true);
  const int port = wait_for_port(hub.out_fd);
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  qv::VantorClient client(base, false, false);
  qv::RequestOptions login;
  login.body = qv::Json{{"username", "demo"}, {"password", "demo-pass-2024"}};
  const std::string token = client.request("/authentication/login", "POST", login)["apiToken"];
  client.request("/__sandbox/requests", "DELETE");

  Figures f;
  f.latency_ms = latency_ms;
  const auto start = std::chrono::steady_clock::now();
  Child run = spawn({bin + "/create_all_entities", "--pipeline", kPipeline, "--source-schema", "bench",
                     "--target-schema", "BENCH", "--source-type", "SQL", "--target-type", "SQL", "--token", token,
                     "--yaml-file", yaml},
                    {"VANTOR_URL=" + base, "HORLO_URL=" + base, "SSL_ENABLED=false", "LOG_LEVEL=INFO", "HOME=" + dir,
                     "LOG_DIR=" + dir + "/logs",
                     "CREATE_TABLE_IF_NOT_EXISTS=false"},
                    false, dir + "/run-" + std::to_string(latency_ms) + ".out");
  int status = 0;
  struct rusage usage {};
  wait4(run.pid, &status, 0, &usage);
  f.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  f.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  f.cpu_s = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  f.max_rss_kb = usage.ru_maxrss;

  const qv::Json journal = client.request("/__sandbox/requests", "GET");
  f.requests = static_cast<long>(journal.size());
  for (const auto& r : journal) {
    const std::string method = r.value("method", ""), path = r.value("path", "");
    // Creation requests only: a stored entity sent back carries its entityId.
    if (method == "PUT" && path.find("/config/entities") != std::string::npos && r["body"].is_object())
      for (const auto& e : r["body"].value("entities", qv::Json::array()))
        f.entities += e.value("entityId", std::string()).empty() ? 1 : 0;
    if (method == "POST" && path.find("api/jobs") != std::string::npos) ++f.jobs;
  }

  kill(hub.pid, SIGTERM);
  struct rusage hub_usage {};
  wait4(hub.pid, nullptr, 0, &hub_usage);
  f.hub_cpu_s = hub_usage.ru_utime.tv_sec + hub_usage.ru_stime.tv_sec +
                (hub_usage.ru_utime.tv_usec + hub_usage.ru_stime.tv_usec) / 1e6;
  close(hub.out_fd);
  return f;
}

}  // namespace

int main() {
  const std::string bin = QV_BIN_DIR;
  const std::string dir = (fs::temp_directory_path() / ("qv-entities-bench-" + std::to_string(getpid()))).string();
  fs::create_directories(dir);
  const std::string yaml = write_tables_list(dir);

  std::printf("entity creation: %d tables x 20 columns, all selected; %d in %d groups, %d chains of three, "
              "%d schedules; chunks of 50\n",
              kTables, kGroupedTables, kGroups, kChains, kSchedules);
  std::printf("%8s %8s %9s %8s %13s %13s %14s %11s %8s %9s %5s %5s\n", "latency", "wall s", "requests", "own s",
              "own ms/table", "client CPU s", "CPU ms/request", "hub CPU s", "peak MB", "entities", "jobs", "exit");
  bool within = true, cpu_target = true;
  for (int latency : {0, 5}) {
    Figures f = run_once(bin, latency, yaml, dir);
    const double own = f.wall_s - latency / 1000.0 * static_cast<double>(f.requests);
    const double per_table_ms = own * 1000.0 / kTables;
    const double cpu_per_request_ms = f.requests ? f.cpu_s * 1000.0 / static_cast<double>(f.requests) : 0;
    const double peak_mb = static_cast<double>(f.max_rss_kb) / 1024.0;
    std::printf("%5d ms %8.2f %9ld %8.2f %13.3f %13.2f %14.3f %11.2f %8.1f %9ld %5ld %5d\n", latency, f.wall_s,
                f.requests, own, per_table_ms, f.cpu_s, cpu_per_request_ms, f.hub_cpu_s, peak_mb, f.entities, f.jobs,
                f.exit_code);
    within = within && f.exit_code == 0 && peak_mb < 150.0 && f.entities == kEntities && f.jobs == kSchedules;
    cpu_target = cpu_target && cpu_per_request_ms <= 0.3;
  }
  std::printf("every entity and job created, peak memory < 150 MB: %s\n", within ? "met" : "NOT met");
  std::printf("own CPU at most 0.3 ms per request: %s\n", cpu_target ? "met" : "NOT met");
  fs::remove_all(dir);
  return within ? 0 : 1;
}
