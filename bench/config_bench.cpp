// Tables-list documents of 1,000 and 10,000 tables (20 columns each): time to
// load (parse, and the full loader with its echo), check and write them, the
// peak memory, and how the times grow from 1,000 to 10,000 tables.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "config/config_check.h"
#include "config/config_loader.h"
#include "log/log.h"
#include "yaml/yaml.h"

namespace {

using Clock = std::chrono::steady_clock;

// Builds the document as text: one whitelist entry per table, then a custom block per table with
// 20 columns. Every third table joins the nightly group, tables whose number mod 50 is 0 or 1 get
// a chain, and every tenth gets a filter. For 1,000 tables that is 334 grouped, 40 chained (0, 1,
// 50, 51, ...) and 100 filtered tables.
std::string generate(int tables) {
  std::string out;
  // About 1,200 bytes per table are reserved so that appends rarely reallocate; the string still
  // grows if the text runs longer.
  out.reserve(static_cast<size_t>(tables) * 1200);
  out += "# generated tables-list for the configuration benchmark\n";
  out += "groups:\n  nightly:\n    description: Nightly tables\n    color: '#1f77b4ff'\n";
  out += "dbo:\n  target: dwh\n  sourceType: SQL\n  targetType: SQL\n  tables:\n    whitelist:\n";
  for (int t = 0; t < tables; ++t) out += "    - TABLE_" + std::to_string(t) + "\n";
  out += "    custom:\n";
  const char* types[] = {"INTEGER", "VARCHAR(40)", "NUMERIC(12,2)", "TIMESTAMP", "CHAR(2)"};
  for (int t = 0; t < tables; ++t) {
    std::string name = "TABLE_" + std::to_string(t);
    out += "      " + name + ":\n";
    out += "        name: " + name + "_T\n";
    if (t % 3 == 0) out += "        groupId: nightly\n";
    if (t % 50 < 2) out += "        chainId: chain_" + std::to_string(t / 50) + "\n";
    out += "        keys:\n        - COL_0\n";
    out += "        snapshotWriteMethod: UPSERT\n";
    out += "        columns:\n";
    // The types repeat every five columns, so COL_0, COL_5, COL_10 and COL_15 are all INTEGER.
    for (int c = 0; c < 20; ++c) {
      std::string col = "COL_" + std::to_string(c);
      out += "        - source: " + col + "\n          target: " + col + "_T\n          type: " +
             types[c % 5] + "\n";
    }
    if (t % 10 == 0)
      out += "        filter:\n          clauses:\n          - column: COL_1\n            operation: "
             "Equals\n            value: 'A'\n";
  }
  return out;
}

// ru_maxrss is the high-water mark for the whole process (kilobytes on Linux), so a reading taken
// after the large run also covers the small one.
long peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

// Holds the best time of each stage in seconds, the document size in bytes and the number of
// findings from the last full check.
struct Figures {
  double parse = 0, load = 0, load_stdout = 0, render = 0, marks = 0, check_only = 0, check = 0, write = 0;
  size_t bytes = 0;
  size_t findings = 0;
};

// Times `make` (best of `repeats`); the previous result is released before
// the clock starts so that freeing it is not counted.
template <typename T>
double timed(T& result, const std::function<T()>& make, int repeats) {
  // Starts at 1e9 s so that the first measured time replaces it; with zero repeats this start
  // value is returned unchanged.
  double best = 1e9;
  for (int i = 0; i < repeats; ++i) {
    result = T();
    auto start = Clock::now();
    result = make();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

Figures measure(int tables, int repeats) {
  Figures f;
  std::string text = generate(tables);
  f.bytes = text.size();
  std::string path = (std::filesystem::temp_directory_path() /
                      ("qv_config_bench_" + std::to_string(tables) + ".yaml"))
                         .string();
  // The loader and the checks are given this path; yaml_load, yaml_read_document and
  // check_config_text time the in-memory text instead.
  std::ofstream(path, std::ios::binary) << text;

  qv::Json doc;
  // doc is overwritten by each load, so the result of the last load is what render and write work
  // on and what the final size test checks.
  f.parse = timed<qv::Json>(doc, [&] { return qv::yaml_load(text); }, repeats);
  f.load = timed<qv::Json>(
      doc,
      [&] {
        qv::OutputCapture quiet;  // keeps the loader's echo off the terminal
        return qv::load_yaml_config(path);
      },
      repeats);
  // Without a capture the echo goes to standard output (here /dev/null), as
  // for the command lines.
  std::fflush(stdout);
  // Standard output is redirected to /dev/null through a duplicated descriptor and restored
  // afterwards; flushing on both sides keeps buffered text from reaching the wrong target.
  int saved_stdout = ::dup(1);
  int null_fd = ::open("/dev/null", O_WRONLY);
  ::dup2(null_fd, 1);
  f.load_stdout = timed<qv::Json>(doc, [&] { return qv::load_yaml_config(path); }, repeats);
  std::fflush(stdout);
  ::dup2(saved_stdout, 1);
  ::close(null_fd);
  ::close(saved_stdout);
  std::string rendered;
  f.render = timed<std::string>(rendered, [&] { return qv::to_json_pretty(doc); }, repeats);
  // The rendered text is released so that it is not held alongside the results that follow.
  rendered.clear();
  rendered.shrink_to_fit();
  qv::YamlDocument marked;
  // Reading with positions is timed apart from the checks, so check_only shows the cost of the
  // checks alone.
  f.marks = timed<qv::YamlDocument>(marked, [&] { return qv::yaml_read_document(text); }, repeats);
  std::vector<qv::Finding> findings;
  f.check_only = timed<std::vector<qv::Finding>>(
      findings, [&] { return qv::check_config_document(marked, path); }, repeats);
  // The marked document is released before the full check, which reads the text again itself.
  marked = qv::YamlDocument();
  f.check = timed<std::vector<qv::Finding>>(
      findings, [&] { return qv::check_config_text(text, path); }, repeats);
  f.findings = findings.size();
  std::string written;
  f.write = timed<std::string>(written, [&] { return qv::yaml_dump(doc); }, repeats);
  std::filesystem::remove(path);
  // If the loaded custom block does not hold one entry per table, the timings would describe a
  // partial load, so the program stops with exit code 1.
  if (doc["dbo"]["tables"]["custom"].size() != static_cast<size_t>(tables)) {
    std::fprintf(stderr, "generated document did not load completely\n");
    std::exit(1);
  }
  return f;
}

}  // namespace

int main() {
  qv::set_log_level(qv::LogLevel::Warning);
  // The small size uses three repeats and the large size two; because RSS is a high-water mark,
  // the second reading is the peak over both sizes.
  Figures small = measure(1000, 3);
  long small_rss = peak_rss_mb();
  Figures large = measure(10000, 2);
  long large_rss = peak_rss_mb();

  std::printf("%-34s %12s %12s %8s\n", "tables-list (20 columns a table)", "1,000", "10,000", "ratio");
  std::printf("%-34s %10.1f MB %10.1f MB\n", "document size", small.bytes / 1e6, large.bytes / 1e6);
  auto row = [](const char* what, double a, double b) {
    // The ratio is large over small; times that grow linearly give about 10.
    std::printf("%-34s %10.3f s %10.3f s %8.1f\n", what, a, b, b / a);
  };
  row("parse (yaml_load)", small.parse, large.parse);
  row("load, echo captured for a run log", small.load, large.load);
  row("load, echo to standard output", small.load_stdout, large.load_stdout);
  row("  echo rendered as JSON", small.render, large.render);
  row("  read with positions", small.marks, large.marks);
  row("  checks on the read document", small.check_only, large.check_only);
  row("check (check_config_text, all)", small.check, large.check);
  row("write (yaml_dump)", small.write, large.write);
  std::printf("%-34s %12zu %12zu\n", "findings (warnings)", small.findings, large.findings);
  std::printf("%-34s %9ld MB %9ld MB\n", "peak memory after the run", small_rss, large_rss);
  return 0;
}
