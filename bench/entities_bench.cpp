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
//
// Then runs with hub reads made ahead of time (--hub-concurrency N) at 5 and
// 50 ms of latency for N = 1, 4, 8, of two documents: every table selected and
// nothing else (the benchmark as first written), and the document above:
// wall time, its ratio to N=1, the floor (requests that stay one at a time x
// latency + reads made ahead x latency / N) and peak memory.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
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

// The benchmark as first written: every table selected, nothing else (no
// groups, chains or schedules), so nearly every request is a column read.
std::string write_plain_tables_list(const std::string& dir) {
  std::string doc = "# All tables of the generated benchmark schema, nothing else.\n";
  doc += "bench:\n  target: BENCH\n  tables:\n    whitelist:\n";
  for (int t = 1; t <= kTables; ++t) doc += "      - " + table_name(t) + "\n";
  const std::string path = dir + "/bench-plain-tables-list.yaml";
  std::ofstream(path) << doc;
  return path;
}

// A document the concurrency section runs, with what a run of it must do.
struct Document {
  std::string label;
  std::string yaml;
  long ahead_reads = 0;  // reads the driver may make ahead of time
  long entities = 0;
  long jobs = 0;
};

struct Figures {
  int latency_ms = 0;
  int concurrency = 1;
  long ahead_reads = 0;  // reads the driver may make ahead of time (column discovery, table existence)
  std::map<std::string, long> kinds;  // requests by method and path shape
  double wall_s = 0;
  long requests = 0;
  double cpu_s = 0;
  long max_rss_kb = 0;
  int exit_code = -1;
  long entities = 0;
  long jobs = 0;
  double hub_cpu_s = 0;
  long writes = 0;  // requests other than GET
};

// "METHOD path" with ids and table names replaced by "*".
std::string request_kind(const std::string& method, const std::string& path) {
  static const std::regex ids("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}|bench_table_[0-9]+|/[0-9]+(/|$)");
  return method + " " + std::regex_replace(path, ids, "*");
}

Figures run_once(const std::string& bin, int latency_ms, const std::string& yaml, const std::string& dir,
                 int concurrency = 1, const std::vector<std::string>& extra_args = {}) {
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
  f.concurrency = concurrency;
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> command = {bin + "/create_all_entities", "--pipeline", kPipeline, "--source-schema", "bench",
                                      "--target-schema", "BENCH", "--source-type", "SQL", "--target-type", "SQL",
                                      "--token", token, "--yaml-file", yaml, "--hub-concurrency",
                                      std::to_string(concurrency)};
  command.insert(command.end(), extra_args.begin(), extra_args.end());
  Child run = spawn(command,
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
  if (f.exit_code != 0) {
    // Kept for inspection: the program's output of a failed run.
    const std::string out = dir + "/run-" + std::to_string(latency_ms) + ".out";
    const std::string kept = dir + "/failed-" + std::to_string(latency_ms) + "ms-N" + std::to_string(concurrency) +
                             "-" + std::to_string(f.exit_code) + ".out";
    std::error_code ignored;
    fs::copy_file(out, kept, fs::copy_options::overwrite_existing, ignored);
    std::printf("  the run failed (exit %d): its output is kept in %s\n", f.exit_code, kept.c_str());
  }

  const qv::Json journal = client.request("/__sandbox/requests", "GET");
  f.requests = static_cast<long>(journal.size());
  for (const auto& r : journal) {
    const std::string method = r.value("method", ""), path = r.value("path", "");
    // Creation requests only: a stored entity sent back carries its entityId.
    if (method == "PUT" && path.find("/config/entities") != std::string::npos && r["body"].is_object())
      for (const auto& e : r["body"].value("entities", qv::Json::array()))
        f.entities += e.value("entityId", std::string()).empty() ? 1 : 0;
    if (method == "POST" && path.find("api/jobs") != std::string::npos) ++f.jobs;
    if (method != "GET") ++f.writes;
    ++f.kinds[request_kind(method, path)];
  }

  kill(hub.pid, SIGTERM);
  struct rusage hub_usage {};
  wait4(hub.pid, nullptr, 0, &hub_usage);
  f.hub_cpu_s = hub_usage.ru_utime.tv_sec + hub_usage.ru_stime.tv_sec +
                (hub_usage.ru_utime.tv_usec + hub_usage.ru_stime.tv_usec) / 1e6;
  close(hub.out_fd);
  return f;
}

// The reads made ahead of time on N connections: the first pass's column
// discovery of each source and each target table (table creation is off, so
// there is no existence check), and the chain step's three source reads and
// one target read of each chain member.
constexpr long kAheadReads = 2L * kTables + 4L * 3 * kChains;

void print_request_kinds(const Figures& f) {
  std::vector<std::pair<long, std::string>> kinds;
  for (const auto& [kind, n] : f.kinds) kinds.emplace_back(n, kind);
  std::sort(kinds.rbegin(), kinds.rend());
  std::printf("requests by kind (latency %d ms, N=%d):\n", f.latency_ms, f.concurrency);
  for (const auto& [n, kind] : kinds) std::printf("%8ld  %s\n", n, kind.c_str());
}

// Wall time at N = 1, 4, 8 reads in flight, against the floor: the requests
// that stay one at a time x latency + the reads made ahead x latency / N.
bool concurrency_section(const std::string& bin, const Document& doc, const std::string& dir,
                         const std::vector<int>& latencies) {
  std::printf("\nhub reads in parallel (--hub-concurrency N), %s:\n", doc.label.c_str());
  std::printf("%8s %3s %8s %9s %8s %9s %9s %8s %9s %5s %5s\n", "latency", "N", "wall s", "vs N=1", "floor s",
              "wall/floor", "requests", "peak MB", "entities", "jobs", "exit");
  bool met = true;
  for (int latency : latencies) {
    double wall_one = 0;
    for (int n : {1, 4, 8}) {
      Figures f = run_once(bin, latency, doc.yaml, dir, n);
      if (n == 1) wall_one = f.wall_s;
      const double seconds = latency / 1000.0;
      const double floor = static_cast<double>(f.requests - doc.ahead_reads) * seconds +
                           static_cast<double>(doc.ahead_reads) * seconds / n;
      const double speedup = f.wall_s > 0 ? wall_one / f.wall_s : 0;
      std::printf("%5d ms %3d %8.2f %8.2fx %8.2f %9.2f %9ld %8.1f %9ld %5ld %5d\n", latency, n, f.wall_s, speedup,
                  floor, f.wall_s / floor, f.requests, static_cast<double>(f.max_rss_kb) / 1024.0, f.entities,
                  f.jobs, f.exit_code);
      if (n == 1 && latency == latencies.front()) print_request_kinds(f);
      met = met && f.exit_code == 0 && f.entities == doc.entities && f.jobs == doc.jobs;
      if (latency == 5 && n == 8) std::printf("  5 ms, N=8 at least 5x faster than N=1: %s\n", speedup >= 5 ? "met" : "NOT met");
      if (latency == 50 && n == 8)
        std::printf("  50 ms, N=8 within 1.3x of the floor: %s\n", f.wall_s <= 1.3 * floor ? "met" : "NOT met");
    }
  }
  return met;
}

}  // namespace

// A plan of the document beside a real run of it, each on a fresh hub: the
// plan makes the run's reads, builds every payload and compares them with
// the pipeline, and sends no write.
bool plan_section(const std::string& bin, const std::string& yaml, const std::string& dir) {
  std::printf("\nplan beside a real run (hub reads at once: 4)\n");
  std::printf("%8s %6s %8s %9s %7s %13s %8s %9s %5s\n", "latency", "mode", "wall s", "requests", "writes",
              "client CPU s", "peak MB", "entities", "exit");
  bool ok = true;
  for (int latency : {0, 5}) {
    for (const bool plan : {false, true}) {
      const std::vector<std::string> extra =
          plan ? std::vector<std::string>{"--plan", "--plan-file", dir + "/plan.json"} : std::vector<std::string>{};
      const Figures f = run_once(bin, latency, yaml, dir, 4, extra);
      std::printf("%5d ms %6s %8.2f %9ld %7ld %13.2f %8.1f %9ld %5d\n", latency, plan ? "plan" : "run", f.wall_s,
                  f.requests, f.writes, f.cpu_s, static_cast<double>(f.max_rss_kb) / 1024.0, f.entities,
                  f.exit_code);
      ok = ok && f.exit_code == 0 && (plan ? f.writes == 0 : f.entities == kEntities);
    }
  }
  std::printf("the plan sent no write and the run created every entity: %s\n", ok ? "met" : "NOT met");
  return ok;
}

// Arguments: none runs everything; "--concurrency L1 L2 ..." runs only the
// concurrency section at the given latencies (ms); "--plan" only the plan
// beside a real run.
int main(int argc, char** argv) {
  const std::string bin = QV_BIN_DIR;
  const std::string dir = (fs::temp_directory_path() / ("qv-entities-bench-" + std::to_string(getpid()))).string();
  fs::create_directories(dir);
  const std::string yaml = write_tables_list(dir);
  const std::vector<Document> documents = {
      {"every table selected, nothing else", write_plain_tables_list(dir), 2L * kTables, kTables, 0},
      {"with groups, chains and schedules", yaml, kAheadReads, kEntities, kSchedules},
  };
  auto concurrency = [&](const std::vector<int>& latencies) {
    bool ok = true;
    for (const auto& doc : documents) ok = concurrency_section(bin, doc, dir, latencies) && ok;
    return ok;
  };
  if (argc > 1 && std::string(argv[1]) == "--concurrency") {
    std::vector<int> latencies;
    for (int i = 2; i < argc; ++i) latencies.push_back(std::stoi(argv[i]));
    if (latencies.empty()) latencies = {5, 50};
    const bool ok = concurrency(latencies);
    if (ok) fs::remove_all(dir);
    return ok ? 0 : 1;
  }
  if (argc > 1 && std::string(argv[1]) == "--plan") {
    const bool ok = plan_section(bin, yaml, dir);
    if (ok) fs::remove_all(dir);
    return ok ? 0 : 1;
  }

  std::printf("entity creation: %d tables x 20 columns, all selected; %d in %d groups, %d chains of three, "
              "%d schedules; chunks of 50\n",
              kTables, kGroupedTables, kGroups, kChains, kSchedules);
  std::printf("%8s %8s %9s %8s %13s %13s %14s %11s %8s %9s %5s %5s\n", "latency", "wall s", "requests", "own s",
              "own ms/table", "client CPU s", "CPU ms/request", "hub CPU s", "peak MB", "entities", "jobs", "exit");
  bool within = true, cpu_target = true;
  for (int latency : {0, 5}) {
    Figures f = run_once(bin, latency, yaml, dir, 1);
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
  within = concurrency({5, 50}) && within;
  within = plan_section(bin, yaml, dir) && within;
  if (within) fs::remove_all(dir);
  return within ? 0 : 1;
}
