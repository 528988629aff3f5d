// Times reading and writing of large tables-list documents (10,000 and
// 1,000 tables of about 20 columns) and compares with python3's yaml module
// on the same text. Prints best and median of several runs and the peak
// resident memory.
#include <sys/resource.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "yaml/yaml.h"

namespace {

using Clock = std::chrono::steady_clock;

// Spreads the tables round-robin over four schemas, with table t going to schema t % 4. With 1,000
// tables, each schema gets 250.
qv::Json make_tables_list(int tables) {
  static const char* types[] = {"INTEGER", "VARCHAR(40)", "DECIMAL(15,2)", "TIMESTAMP", "CHAR(1)", "DATE"};
  qv::Json doc = qv::Json::object();
  const int schemas = 4;
  qv::Json& all = doc["schemas"];
  for (int s = 0; s < schemas; ++s) {
    std::string schema = "SALES_" + std::to_string(s);
    qv::Json section = {{"target", "sales_copy_" + std::to_string(s)}, {"sourceType", "SQL"}, {"targetType", "SQL"}};
    section["customProperties"] = {{"source", {{"pollingIntervalMilliseconds", 100}}},
                                   {"target", {{"snapshotWritingConcurrency", 2}}}};
    qv::Json custom = qv::Json::object();
    qv::Json whitelist = qv::Json::array();
    for (int t = s; t < tables; t += schemas) {
      char name[32];
      std::snprintf(name, sizeof name, "TABLE_%05d", t);
      whitelist.push_back(name);
      qv::Json columns = qv::Json::array();
      // 15 + t % 11 ranges from 15 to 25 columns, which averages 20 over many tables.
      int ncols = 15 + t % 11;  // about 20 on average
      for (int c = 0; c < ncols; ++c) {
        std::string col = c == 0 ? "ID" : "COLUMN_" + std::to_string(c);
        // Type cycles through the six names by (t + c) % 6. charSet is the string "37" on every
        // third column and null otherwise.
        qv::Json column = {{"source", col}, {"target", col == "ID" ? "id" : "col " + std::to_string(c)},
                           {"type", types[(t + c) % 6]}, {"charSet", c % 3 == 0 ? qv::Json("37") : qv::Json()},
                           {"dataLength", 10 + c}, {"isNullable", c % 2 == 0}};
        // Columns 3, 10, 17 and 24 get an expression.
        if (c % 7 == 3) column["expression"] = {{"type", "Date2Str"}, {"format", "yyyy-MM-dd HH:mm:ss"}};
        columns.push_back(std::move(column));
      }
      qv::Json entry = {{"name", std::string(name) + "_T"}, {"entityName", schema + "." + name},
                        {"groupId", "group " + std::to_string(t % 10)}, {"keys", {"ID"}},
                        {"columns", std::move(columns)}};
      entry["filter"] = {{"clauses", {{{"column", "STATUS"}, {"operation", "Equals"}, {"value", "yes"}},
                                      {{"column", "AMOUNT"}, {"operation", "GreaterThan"}, {"value", 1.5}}}}};
      entry["customProperties"] = {
          {"source", {{"partitions", {{"column", "REGION"}, {"maxPartitionsNumber", 8}}}}},
          {"target", {{"allowedOperations", {"INSERT", "UPDATE"}}, {"udf", {{{"name", "MapIt"}, {"type", "Java"}}}}}}};
      entry["whereClause"] = "STATUS <> 'X' AND REGION IN ('north', 'south')";
      // Entries are keyed by the bare table name, such as TABLE_00007, while entityName carries
      // the schema prefix.
      custom[name] = std::move(entry);
    }
    section["tables"] = {{"whitelist", std::move(whitelist)}, {"custom", std::move(custom)}};
    all[schema] = std::move(section);
  }
  return doc;
}

double cpu_seconds() {
  timespec ts{};
  // Counts processor time for all threads of the process.
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Best and median wall time, and best processor time (steadier when other
// work shares the machine).
struct Timing {
  double best = 0, median = 0, cpu_best = 0;
};

// f returns its result so that freeing it happens after the clock stops.
template <class F>
Timing time_runs(int runs, F&& f) {
  // The wall and processor times are sorted separately, so the best processor time may come from a
  // different run than the best wall time.
  std::vector<double> secs, cpu;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    double cpu_start = cpu_seconds();
    auto result = f();
    cpu.push_back(cpu_seconds() - cpu_start);
    secs.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::sort(secs.begin(), secs.end());
  std::sort(cpu.begin(), cpu.end());
  // With 5 runs, the median is index 2, the third fastest. The runs must be at least 1, since
  // front() on an empty vector is undefined.
  return {secs.front(), secs[secs.size() / 2], cpu.front()};
}

long peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Kilobytes on Linux, truncated to whole megabytes.
  return usage.ru_maxrss / 1024;
}

std::string python_figures(const std::string& path, bool pure) {
  // pure selects the pure-Python SafeLoader and SafeDumper; otherwise the C-based CSafe classes
  // are used.
  std::string loader = pure ? "yaml.SafeLoader" : "yaml.CSafeLoader";
  std::string dumper = pure ? "yaml.SafeDumper" : "yaml.CSafeDumper";
  // The script reports load and dump times and whether Python's dump matches the original text
  // exactly.
  std::string script =
      "import yaml,time,sys\n"
      "t=open(sys.argv[1],encoding='utf-8').read()\n"
      "a=time.perf_counter(); d=yaml.load(t, Loader=" + loader + "); b=time.perf_counter()\n"
      "s=yaml.dump(d, Dumper=" + dumper + ", sort_keys=False, allow_unicode=True, default_flow_style=False)\n"
      "c=time.perf_counter()\n"
      "print('load %.3f s, dump %.3f s, same text: %s' % (b-a, c-b, s==t))\n";
  std::string cmd = "python3 -c \"" + script + "\" " + path;
  // The script holds no double quotes or dollar signs, so this quoting holds.
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "python3 not available";
  std::string out;
  char buf[256];
  while (fgets(buf, sizeof buf, p)) out += buf;
  // Only stdout is read, so an error printed by Python leaves the returned text empty.
  pclose(p);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

struct Figures {
  Timing load, dump;
};

Figures run(int tables, bool with_python, bool pure_python, bool keep_file) {
  qv::Json doc = make_tables_list(tables);
  // The document is dumped once so that loading is timed on text this library wrote.
  std::string text = qv::yaml_dump(doc);
  std::printf("%d tables: %.1f MB of YAML, %zu lines\n", tables, text.size() / 1e6,
              static_cast<size_t>(std::count(text.begin(), text.end(), '\n')));
  Timing load = time_runs(5, [&] { return qv::yaml_load(text); });
  // Loaded once more outside the timing so that the dumps work on a loaded value, not on the built
  // one.
  qv::Json loaded = qv::yaml_load(text);
  Timing dump = time_runs(5, [&] { return qv::yaml_dump(loaded); });
  std::string again = qv::yaml_dump(loaded);
  std::printf("  yaml_load  best %.3f s  median %.3f s  (processor time best %.3f s)\n", load.best,
              load.median, load.cpu_best);
  std::printf("  yaml_dump  best %.3f s  median %.3f s  (processor time best %.3f s)\n", dump.best,
              dump.median, dump.cpu_best);
  // "yes" requires both that the loaded value equals the built document and that dumping it again
  // reproduces the text byte for byte.
  std::printf("  round trip identical: %s\n", loaded == doc && again == text ? "yes" : "NO");
  auto path = std::filesystem::temp_directory_path() / ("qv_yaml_bench_" + std::to_string(tables) + ".yaml");
  // The file is written only when Python or --keep-files needs it.
  if (with_python || keep_file) std::ofstream(path, std::ios::binary) << text;
  if (keep_file) std::printf("  document kept in %s\n", path.string().c_str());
  if (with_python) {
    std::printf("  python3 yaml (C loader/dumper):    %s\n", python_figures(path.string(), false).c_str());
    if (pure_python)
      std::printf("  python3 yaml (safe_load/safe_dump): %s\n", python_figures(path.string(), true).c_str());
  }
  if (!keep_file) std::filesystem::remove(path);
  return {load, dump};
}

}  // namespace

int main(int argc, char** argv) {
  // --no-python skips the comparison; --full-python also runs the pure
  // Python reader and writer on the large document (several minutes);
  // --keep-files leaves the documents in the temporary folder.
  bool with_python = true, full_python = false, keep_files = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--no-python") with_python = false;
    else if (arg == "--full-python") full_python = true;
    else if (arg == "--keep-files") keep_files = true;
  }
  // The 1,000-table run always includes the pure-Python figures; the 10,000-table run includes
  // them only with --full-python.
  Figures small = run(1000, with_python, true, keep_files);
  Figures large = run(10000, with_python, full_python, keep_files);
  // There are ten times as many tables, so a ratio near 10 means the time grows in proportion to
  // the size.
  std::printf("ratio 10,000/1,000 tables: load %.1f, dump %.1f (best wall times)\n",
              large.load.best / small.load.best, large.dump.best / small.dump.best);
  // The maximum over the whole process, so it covers both documents and all timed runs.
  std::printf("peak RSS: %ld MB\n", peak_rss_mb());
  return 0;
}
