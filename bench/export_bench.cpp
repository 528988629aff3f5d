// Template export at scale: a pipeline of 10,000 stored entities (20 columns
// a side, mapping matrix, a filter, custom properties, 10 groups, entity and
// group jobs) in the sandbox hub process, exported by the real
// export_template_from_vantor command. Reports wall time, the command's own
// processor time, the sandbox hub's processor time over the same interval,
// peak memory of the command and the size of the document.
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
#include <sstream>
#include <string>
#include <vector>

#include "core/text.h"
#include "hub/vantor_client.h"

namespace fs = std::filesystem;
using qv::Json;

namespace {

// Pipeline id used in every request path below and passed to the export command with --pipeline.
constexpr const char* kPipeline = "7f3c1a20-bench-0009";
// 10,000 entities, each with 20 columns on the source side and 20 on the target side.
constexpr int kEntities = 10000;
constexpr int kColumns = 20;
// Entities are sent 200 to a request, so storing them all takes 50 PUT requests.
constexpr int kChunk = 200;

// Forks and runs argv[0] as an absolute path, because execv does not search PATH. The child keeps
// the inherited environment plus env_extra, and writes both stdout and stderr to out_fd. If exec
// fails, the child exits with 127, so the parent sees an exit code rather than a second copy of
// this program running on.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env_extra, int out_fd) {
  pid_t pid = fork();
  if (pid == 0) {
    // putenv keeps the pointer it is given instead of copying the text, so each entry is
    // duplicated to outlive kv.
    for (const auto& kv : env_extra) putenv(strdup(kv.c_str()));
    dup2(out_fd, 1);
    dup2(out_fd, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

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

// Processor seconds (user + system) a running process has used so far.
double cpu_seconds_of(pid_t pid) {
  // Reads /proc/<pid>/stat, where the process name sits in parentheses and may itself hold spaces
  // or ')'.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Starts after the last ')' plus the following space, so the first field read is field 3.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string f;
  long long utime = 0, stime = 0;
  // Fields 14 and 15 are user and system time in clock ticks. For example, 250 ticks at 100 ticks
  // per second gives 2.5 s.
  for (int i = 3; fields >> f; ++i) {
    if (i == 14) utime = std::stoll(f);
    if (i == 15) {
      stime = std::stoll(f);
      break;
    }
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The column id doubles as its position, and only a key column is not nullable.
Json column(int id, const std::string& name, const std::string& type, bool key) {
  return Json{{"id", id},        {"position", id},      {"name", name},   {"dataType", type},
              {"charMaxLength", 100}, {"numPrec", 0}, {"numScale", 0},  {"isPK", key},
              {"isIdentity", false},  {"isNullable", !key}, {"tableId", 1}};
}

// One entity as entity creation stores it.
Json entity(int n) {
  // Zero-padded to five digits: n = 42 gives bench_table_00042.
  char table[32];
  std::snprintf(table, sizeof table, "bench_table_%05d", n);
  Json source_columns = Json::array(), target_columns = Json::array(), matrix = Json::array();
  // Columns whose number is a multiple of 3 (3, 6, …, 18, six of the 20) are INTEGER at the source
  // and NUMBER at the target; the rest are VARCHAR. Column 1 is the key, and the matrix maps
  // column c to column c within table n.
  for (int c = 1; c <= kColumns; ++c) {
    const std::string name = "column_" + std::to_string(c);
    source_columns.push_back(column(c, name, c % 3 ? "VARCHAR" : "INTEGER", c == 1));
    target_columns.push_back(column(c, qv::to_upper(name), c % 3 ? "VARCHAR" : "NUMBER", c == 1));
    matrix.push_back({{"sourceTableObjectId", n}, {"targetTableObjectId", n}, {"sourceColumnId", c},
                      {"targetColumnId", c}});
  }
  // The tablesProperties key "bench.<table>" is the same text as the entityName set below.
  Json source = {{"type", "SingleTable"},
                 {"entityType", {{"type", "Source"}, {"fetchSize", 500}}},
                 {"agentId", "agt-bench-pg-src"},
                 {"table", {{"id", n}, {"name", table}, {"schema", "bench"}}},
                 {"columns", source_columns},
                 {"customProperties", {{"fetchSize", 500}}},
                 {"tablesProperties", {{std::string("bench.") + table, {{"whereClause", "column_2 IS NOT NULL"}}}}}};
  Json target_type = {{"type", "Target"},
                      {"allowedOperations", {"INSERT", "DELETE", "UPDATE", "TRUNCATE"}},
                      {"snapshotWritingConcurrency", 1},
                      {"useBulkOperationsDuringCDC", false},
                      {"useBulkOperationsWhileSnapshot", false},
                      {"filter", {{"clauses", {{{"column", {{"name", "column_3"}, {"dataType", "NUMBER"}}},
                                                {"operation", {{"type", "GreaterThan"}, {"filterValue", "0"}}}}}}}},
                      {"tablesWithUnlockedSchema", Json::array()},
                      {"tablesWithUnlockedDataTypes", Json::array()},
                      {"columnsMappingMatrix", matrix}};
  // The target uses the same table id n, with its name and schema in upper case.
  Json target = {{"type", "SingleTable"},
                 {"entityType", target_type},
                 {"agentId", "agt-bench-snow-tgt"},
                 {"table", {{"id", n}, {"name", qv::to_upper(table)}, {"schema", "BENCH"}}},
                 {"columns", target_columns},
                 {"customProperties", Json::object()}};
  Json e = {{"entityName", std::string("bench.") + table}, {"agentEntities", {source, target}}};
  return e;
}

// A null body is used for GET requests; an empty token is used for the login itself.
qv::RequestOptions with(const std::string& token, Json body) {
  qv::RequestOptions o;
  o.token = token;
  o.body = std::move(body);
  return o;
}

}  // namespace

int main() {
  const std::string bin = QV_BIN_DIR;
  const std::string dir = (fs::temp_directory_path() / ("qv-export-bench-" + std::to_string(getpid()))).string();
  fs::create_directories(dir);
  int pipefd[2];
  if (pipe(pipefd) != 0) return 1;
  // The hub's output goes into the pipe so that its port can be read from it.
  pid_t hub = spawn({bin + "/quorvia-sandbox-hub", "--port", "0", "--seed", bin + "/sandbox_seed.json"}, {}, pipefd[1]);
  // Closing the parent's write end lets read() return 0 once the hub exits, instead of blocking
  // forever.
  close(pipefd[1]);
  const int port = wait_for_port(pipefd[0]);
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  qv::VantorClient client(base, false, false);
  const std::string token =
      client.request("/authentication/login", "POST", with("", {{"username", "demo"}, {"password", "demo-pass-2024"}}))
          ["apiToken"];

  // Groups and entities, then jobs for some of them.
  std::vector<std::string> groups;
  // Ten groups are created with an empty groupId; the hub answers with the id it assigned.
  for (int g = 0; g < 10; ++g)
    groups.push_back(client.request(std::string("/pipelines/") + kPipeline + "/config/groups", "PUT",
                                    with(token, {{"groupId", ""}, {"name", "Group " + std::to_string(g)},
                                                 {"description", "bench"}, {"color", "#123456ff"}}))["groupId"]);
  // Chunks start at 1, 201, …, 9801. The inner bound n <= kEntities caps the last chunk.
  for (int start = 1; start <= kEntities; start += kChunk) {
    Json chunk = Json::array();
    for (int n = start; n < start + kChunk && n <= kEntities; ++n) {
      Json e = entity(n);
      // Every third entity joins group n % 10. For example, n = 3 goes to group 3 and n = 30 to
      // group 0, so the multiples of 3 reach all ten groups.
      if (n % 3 == 0) e["groupId"] = groups[static_cast<size_t>(n % 10)];
      chunk.push_back(std::move(e));
    }
    client.request(std::string("/pipelines/") + kPipeline + "/config/entities", "PUT", with(token, {{"entities", chunk}}));
  }
  const Json listed = client.request(std::string("/pipelines/") + kPipeline + "/entities", "GET", with(token, nullptr));
  // Takes every tenth listed entity among the first 200, which gives 20 entity jobs when at least
  // 200 are listed. Together with the one group job below, that makes the 21 jobs in the header.
  for (size_t i = 0; i < listed.size() && i < 200; i += 10)
    client.request("/horlo/api/jobs/", "POST",
                   with(token, {{"name", "job " + std::to_string(i)}, {"task_type", "entity_start"},
                                {"pipeline_id", kPipeline}, {"entity_ids", {listed[i]["entity"]["entityId"]}},
                                {"cron_expression", "0 2 * * *"}, {"with_snapshot", false}, {"enabled", true}}));
  client.request("/horlo/api/jobs/", "POST",
                 with(token, {{"name", "groups"}, {"task_type", "group_start"}, {"pipeline_id", kPipeline},
                              {"group_ids", {groups[0], groups[1]}}, {"schedule", {{"hour", 3}}}}));

  std::printf("template export: %d entities x %d columns a side, 10 groups, 21 jobs, sandbox hub on this machine\n",
              kEntities, kColumns);
  std::printf("%3s %8s %12s %12s %9s %10s %5s\n", "run", "wall s", "own CPU s", "hub CPU s", "peak MB", "output MB",
              "exit");
  bool within = true;
  // Each of the three runs overwrites the same output file and truncates the same log.
  for (int run = 1; run <= 3; ++run) {
    const std::string out = dir + "/export.yaml";
    const int log = open((dir + "/run.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The hub is sampled just before the start and just after the wait, so hub_cpu covers only the
    // export.
    const double hub_before = cpu_seconds_of(hub);
    const auto start = std::chrono::steady_clock::now();
    pid_t p = spawn({bin + "/export_template_from_vantor", "--pipeline", kPipeline, "--token", token, "--output", out},
                    {"VANTOR_URL=" + base, "SSL_ENABLED=false", "LOG_LEVEL=INFO", "HOME=" + dir, "LOG_DIR=" + dir + "/logs"},
                    log);
    int status = 0;
    struct rusage usage {};
    // wait4 returns the resource usage of this one child, not of the hub.
    wait4(p, &status, 0, &usage);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    close(log);
    const double hub_cpu = cpu_seconds_of(hub) - hub_before;
    const double cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                       (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // ru_maxrss is in kilobytes on Linux, so dividing by 1024 gives megabytes.
    const double peak = static_cast<double>(usage.ru_maxrss) / 1024.0;
    // A death by signal is shown as 128 plus the signal, as shells do: SIGKILL (9) shows as 137.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const double size = fs::exists(out) ? static_cast<double>(fs::file_size(out)) / (1024.0 * 1024.0) : 0;
    std::printf("%3d %8.2f %12.2f %12.2f %9.1f %10.1f %5d\n", run, wall, cpu, hub_cpu, peak, size, code);
    // The target is met only if all three runs exit with 0 and each uses under 2 s of its own
    // processor time.
    within = within && code == 0 && cpu < 2.0;
  }
  std::printf("target (the command's own processor time < 2 s): %s\n", within ? "met" : "NOT met");
  kill(hub, SIGTERM);
  waitpid(hub, nullptr, 0);
  close(pipefd[0]);
  fs::remove_all(dir);
  return within ? 0 : 1;
}
