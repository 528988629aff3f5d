// Times the whole DBMoto conversion on a synthetic export of about 50 MB:
// thousands of tables, hundreds of thousands of fields, replications with
// field mappings, record-number mappings, refresh filters and journal
// checkpoints. Runs the real parse_dbmoto_metadata_xml as a child process
// (its printed progress to /dev/null) and reports wall time, throughput and
// the child's peak resident memory.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// environ is passed to posix_spawn so that the converter inherits this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// The defaults give 2 × 5 × 250 = 2,500 replications, each with a source and a target table, so
// 5,000 tables and 150,000 fields, plus 250 RRN_ID fields for the tables without a key.
struct Shape {
  int connections = 2;       // source connections (IBM i); one SQL Server target each
  int schemas_per_connection = 5;
  int tables_per_schema = 250;
  int fields_per_table = 30;
};

// Appends one field record. AllowNull is "N" exactly when pk_pos > 0, Precision repeats Size, and
// Scale is always 0.
void field_row(std::string& x, long field_id, long table_id, const std::string& name, const char* type, int size,
               int pk_pos) {
  x += "<DBMMFields><FieldID>" + std::to_string(field_id) + "</FieldID><TableID>" + std::to_string(table_id) +
       "</TableID><n>" + name + "</n><Type>" + type + "</Type><Size>" + std::to_string(size) +
       "</Size><Precision>" + std::to_string(size) + "</Precision><Scale>0</Scale><AllowNull>" +
       (pk_pos > 0 ? "N" : "Y") + "</AllowNull><PrimaryKeyPos>" + std::to_string(pk_pos) +
       "</PrimaryKeyPos></DBMMFields>\n";
}

// Each kind of record is collected in its own string and the strings are joined at the end: groups
// and connections come first, then schemas, tables, fields, and finally replications with their
// statuses and mappings, each part in its own tables element. The id counters are shared by all
// connections, so every id is unique within its kind.
std::string generate(const Shape& s) {
  static const char* types[] = {"INTEGER", "VARCHAR", "DECIMAL", "TIMESTMP", "CHAR", "DATE"};
  std::string x = "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<DBMotoMetadata>\n<tables>\n";
  x += "<DBMMGroups><GroupID>1</GroupID><Name>NIGHTLY</Name><Type>0</Type></DBMMGroups>\n";
  x += "<DBMMGroups><GroupID>2</GroupID><Name>ORDERS_CHAIN</Name><Type>1</Type></DBMMGroups>\n";
  std::string replications, statuses, mappings, fields, tables, schemas;
  long table_id = 0, field_id = 0, schema_id = 0, repl_id = 0, mapping_id = 0;
  for (int c = 0; c < s.connections; ++c) {
    // Connection ids come in pairs: connection c gets source 2c+1 and target 2c+2, for example 3
    // and 4 when c = 1.
    int src = 2 * c + 1, trg = 2 * c + 2;
    x += "<DBMMConnections><ConnectionID>" + std::to_string(src) + "</ConnectionID><n>AS400_" + std::to_string(c) +
         "</n><IsSource>Y</IsSource><ConnectParams>DataSourceName=IBM.DB2.i;DBVersion=7.4</ConnectParams>"
         "</DBMMConnections>\n";
    x += "<DBMMConnections><ConnectionID>" + std::to_string(trg) + "</ConnectionID><n>MSSQL_" + std::to_string(c) +
         "</n><IsSource>N</IsSource><ConnectParams>DataSourceName=Microsoft.SqlServer;DBVersion=15.0</ConnectParams>"
         "</DBMMConnections>\n";
    for (int sc = 0; sc < s.schemas_per_connection; ++sc) {
      // Schema ids also come in pairs, source first: the first schema gives 1 and 2, the next
      // gives 3 and 4.
      long src_schema = ++schema_id, trg_schema = ++schema_id;
      schemas += "<DBMMSchemas><SchemaID>" + std::to_string(src_schema) + "</SchemaID><ConnectionID>" +
                 std::to_string(src) + "</ConnectionID><n>LIB" + std::to_string(c) + "_" + std::to_string(sc) +
                 "</n></DBMMSchemas>\n";
      schemas += "<DBMMSchemas><SchemaID>" + std::to_string(trg_schema) + "</SchemaID><ConnectionID>" +
                 std::to_string(trg) + "</ConnectionID><n>dbo_" + std::to_string(c) + "_" + std::to_string(sc) +
                 "</n></DBMMSchemas>\n";
      for (int t = 0; t < s.tables_per_schema; ++t) {
        long src_table = ++table_id, trg_table = ++table_id, rid = ++repl_id;
        // The table name ends in a non-ASCII byte, which is read under the windows-1252 encoding
        // declared in the header.
        std::string tname = "T" + std::to_string(src_table) + "_CAF\xC9";
        tables += "<DBMMTables><TableID>" + std::to_string(src_table) + "</TableID><SchemaID>" +
                  std::to_string(src_schema) + "</SchemaID><n>" + tname + "</n></DBMMTables>\n";
        tables += "<DBMMTables><TableID>" + std::to_string(trg_table) + "</TableID><SchemaID>" +
                  std::to_string(trg_schema) + "</SchemaID><n>" + tname + "_T</n></DBMMTables>\n";
        // Every tenth table (t = 0, 10, 20, ...) has no primary key; in the others, the first two
        // fields take key positions 1 and 2.
        bool no_key = t % 10 == 0;
        for (int f = 0; f < s.fields_per_table; ++f) {
          // Source and target field ids are taken in pairs. Field f maps source FIELD_f to target
          // COL_f with the same type and a size of 10 + f.
          long sf = ++field_id, tf = ++field_id;
          const char* type = types[f % 6];
          int pk = no_key ? 0 : (f < 2 ? f + 1 : 0);
          // Fields where f % 7 == 3 (3, 10, 17 and 24 of 30) get a character reference in the
          // source name.
          std::string fname = "FIELD_" + std::to_string(f) + (f % 7 == 3 ? "&#x1F;X" : "");
          field_row(fields, sf, src_table, fname, type, 10 + f, pk);
          field_row(fields, tf, trg_table, "COL_" + std::to_string(f), type, 10 + f, pk);
          mappings += "<DBMMFieldMappings><FieldMappingID>" + std::to_string(++mapping_id) +
                      "</FieldMappingID><ReplicationID>" + std::to_string(rid) + "</ReplicationID><SrcFieldID>" +
                      std::to_string(sf) + "</SrcFieldID><TrgFieldID>" + std::to_string(tf) +
                      "</TrgFieldID><IsForth>Y</IsForth></DBMMFieldMappings>\n";
        }
        // A table without a key gets an extra target field, RRN_ID. Its mapping has no SrcFieldID
        // and takes the value from a source expression instead.
        if (no_key) {
          long rrn = ++field_id;
          field_row(fields, rrn, trg_table, "RRN_ID", "DECIMAL", 15, 0);
          mappings += "<DBMMFieldMappings><FieldMappingID>" + std::to_string(++mapping_id) +
                      "</FieldMappingID><ReplicationID>" + std::to_string(rid) + "</ReplicationID><TrgFieldID>" +
                      std::to_string(rrn) + "</TrgFieldID><SrcExpression>[!RecordID]</SrcExpression>"
                      "</DBMMFieldMappings>\n";
        }
        // Every third table goes to group 2 and the rest to group 1; every 17th table gets
        // ReplStatus 3 instead of 1.
        replications += "<DBMMReplications><ReplicationID>" + std::to_string(rid) + "</ReplicationID><GroupID>" +
                        (t % 3 == 0 ? "2" : "1") + "</GroupID><Name>R" + std::to_string(rid) +
                        "</Name><ReplStatus>" + (t % 17 == 0 ? "3" : "1") + "</ReplStatus><SrcTableID>" +
                        std::to_string(src_table) + "</SrcTableID><TrgTableID>" + std::to_string(trg_table) +
                        "</TrgTableID></DBMMReplications>\n";
        // The properties escape = and ; with a backslash and hold an entity-escaped less-than.
        // Journal names vary by connection and schema, and receiver names by table. TransactionID
        // is rid × 1000, and TransactionTS drops by one per table.
        statuses += "<DBMMReplStatuses><ReplicationID>" + std::to_string(rid) +
                    "</ReplicationID><Properties>RefreshFilter=FIELD_2 \\= 'A' AND FIELD_4 &amp;lt\\; 100"
                    ";JournalLibrary=JRN" + std::to_string(c) + ";JournalName=QSQJRN" + std::to_string(sc) +
                    ";ReceiverLibrary=JRN" + std::to_string(c) + ";ReceiverName=RCV" + std::to_string(t) +
                    "</Properties><TransactionID>" + std::to_string(rid * 1000) + "</TransactionID><TransactionTS>" +
                    std::to_string(1700000000 - t) + "</TransactionTS></DBMMReplStatuses>\n";
      }
    }
  }
  // The fields part is by far the largest: 60 field records per replication against 2 table
  // records.
  x += schemas + "</tables>\n<tables>\n" + tables + "</tables>\n<tables>\n" + fields + "</tables>\n<tables>\n" +
       replications + statuses + mappings + "</tables>\n</DBMotoMetadata>\n";
  return x;
}

// A status of -1 marks a spawn that did not start; otherwise it is the exit code, or 128 + the
// signal number.
struct RunResult {
  double seconds = 0;
  double cpu_seconds = 0;  // user + system time of the child
  long peak_rss_kb = 0;
  int status = -1;
};

RunResult run(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The converter's printed progress goes to /dev/null, so terminal output is not part of the
  // timing; standard error stays attached.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // The clock starts before the spawn, so process start-up is included in the wall time.
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  RunResult r;
  // If the spawn fails, the result keeps status -1, which main reports as a failed conversion.
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) return r;
  int status = 0;
  rusage usage{};
  // wait4 returns the usage of this child alone, so the peak memory and CPU time are the
  // converter's, not the benchmark's.
  wait4(pid, &status, 0, &usage);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.peak_rss_kb = usage.ru_maxrss;
  r.cpu_seconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                  usage.ru_stime.tv_usec / 1e6;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  posix_spawn_file_actions_destroy(&actions);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  // QV_BIN_DIR is set at build time and names the folder that holds the built programs.
  const std::string program = std::string(QV_BIN_DIR) + "/parse_dbmoto_metadata_xml";
  if (!fs::exists(program)) {
    std::fprintf(stderr, "%s is not built\n", program.c_str());
    return 1;
  }
  // Optional arguments: tables per schema, and "keep" to leave the export in
  // the temporary folder for profiling.
  Shape shape;
  // atoi returns 0 for text that is not a number, which gives an export with no tables.
  if (argc > 1) shape.tables_per_schema = std::atoi(argv[1]);
  bool keep = argc > 2 && std::string(argv[2]) == "keep";
  // The process id in the folder name keeps benchmarks that run at the same time apart.
  fs::path dir = fs::temp_directory_path() / ("qv-dbmoto-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::string xml_path = (dir / "export.xml").string();
  // The export is made in a child process: the converter's peak memory is
  // read from its own usage figures, which start from this process's size.
  pid_t maker = fork();
  if (maker == 0) {
    std::string xml = generate(shape);
    std::FILE* f = std::fopen(xml_path.c_str(), "wb");
    std::fwrite(xml.data(), 1, xml.size(), f);
    std::fclose(f);
    // _exit ends the child without running the exit handlers or flushing the stdio buffers it
    // copied from the parent.
    _exit(0);
  }
  int maker_status = 0;
  waitpid(maker, &maker_status, 0);
  if (!WIFEXITED(maker_status) || WEXITSTATUS(maker_status) != 0) {
    std::fprintf(stderr, "could not write the synthetic export\n");
    return 1;
  }
  // MB here means 1024 × 1024 bytes, and the throughput uses the same unit.
  double mb = static_cast<double>(fs::file_size(xml_path)) / (1024.0 * 1024.0);
  // Source and target tables are both counted, so the defaults give 5,000 tables and 150,000
  // fields; the RRN_ID fields are left out, hence "about".
  long tables = 2L * shape.connections * shape.schemas_per_connection * shape.tables_per_schema;
  std::printf("synthetic export: %.1f MB, %ld tables, about %ld fields, %ld replications (windows-1252)\n", mb,
              tables, tables * shape.fields_per_table, tables / 2);

  std::vector<RunResult> runs;
  for (int i = 0; i < 3; ++i) {
    // The output folder is emptied before each run, so the file count afterwards reflects a single
    // run.
    fs::remove_all(dir / "out");
    RunResult r = run(program, {xml_path, "--output-dir", (dir / "out").string(), "--template", "/nonexistent"});
    if (r.status != 0) {
      std::fprintf(stderr, "conversion failed with status %d\n", r.status);
      fs::remove_all(dir);
      return 1;
    }
    runs.push_back(r);
  }
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir / "out")) files += e.is_regular_file() ? 1 : 0;
  // Sorting by wall time puts the best run first and, with three runs, the median at index 1.
  std::sort(runs.begin(), runs.end(), [](const RunResult& a, const RunResult& b) { return a.seconds < b.seconds; });
  const RunResult& best = runs.front();
  const RunResult& median = runs[runs.size() / 2];
  long peak = 0;
  // The peak is the highest of all three runs, not that of the best run.
  for (const auto& r : runs) peak = std::max(peak, r.peak_rss_kb);
  double peak_mb = peak / 1024.0;
  std::printf("conversion (%zu files written): best %.2f s, median %.2f s, %.1f MB/s; cpu %.2f s (best run)\n",
              files, best.seconds, median.seconds, mb / median.seconds, best.cpu_seconds);
  std::printf("peak resident memory: %.1f MB (%.2f x the file size)\n", peak_mb, peak_mb / mb);
  // A target is met only when the median is under 2 s and the peak is below four times the export
  // size; for a 50 MB export, that means under 200 MB.
  std::printf("targets: under 2 s [%s], peak under 4 x file size [%s]\n", median.seconds < 2.0 ? "met" : "MISSED",
              peak_mb < 4 * mb ? "met" : "MISSED");
  if (keep) {
    // With "keep", the whole temporary folder is left in place, including the last output.
    std::printf("export kept in %s\n", xml_path.c_str());
  } else {
    fs::remove_all(dir);
  }
  return 0;
}
