/*
 * Shared helpers for the package tests. They build seed entities and columns, load YAML, and find
 * the first difference between two JSON documents, including member order. ExportHub copies the
 * installed seed, lets a callback change it, writes it with agents.json into its own directory,
 * then starts an in-process hub and opens a session on it. Other helpers read ZIP archives through
 * python3's zipfile, copy a pipeline's agent layout into a new pipeline, and build engine settings
 * for tests. A global test environment points HOME and LOG_DIR at a scratch directory before any
 * test runs.
 */
#include "package/package_harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "core/text.h"
#include "hub/agents_api.h"
#include "hub/pipelines_api.h"
#include "support/process.h"
#include "yaml/yaml.h"

namespace fs = std::filesystem;

namespace qv::test {
namespace {

// Run markers and log files of the engine runs in these tests go to a
// scratch home, never the user's.
class ScratchHome : public ::testing::Environment {
 public:
  // Runs once before the first test, so every engine run in the binary writes its markers and logs
  // under the scratch directory.
  void SetUp() override {
    qv::set_env("HOME", dir_.str());
    qv::set_env("LOG_DIR", (dir_.path() / "logs").string());
  }

 private:
  // Lives as long as the environment, which gtest takes ownership of once it is registered.
  TempDir dir_;
};
// Registered during static initialisation, so it covers every test in the binary. The pointer
// itself is never read.
[[maybe_unused]] ::testing::Environment* const kScratchHome = ::testing::AddGlobalTestEnvironment(new ScratchHome);

}  // namespace

// Position equals id, and a column is nullable exactly when it is not a key. For example,
// column(2, "name", "VARCHAR", false, 50) gives position 2, isPK false and isNullable true.
qv::Json column(int id, const std::string& name, const std::string& type, bool key, int length) {
  return qv::Json{{"id", id},           {"position", id},  {"name", name},     {"dataType", type},
                  {"charMaxLength", length}, {"numPrec", 0}, {"numScale", 0},   {"isPK", key},
                  {"isNullable", !key}};
}

// The table object id is always 1, and tablesProperties has one empty entry keyed "schema.table",
// such as "shop.orders".
qv::Json agent_entity(const std::string& side, const std::string& agent_id, const std::string& schema,
                      const std::string& table, const qv::Json& columns) {
  return qv::Json{{"type", "SingleTable"},
                  {"entityType", {{"type", side}}},
                  {"agentId", agent_id},
                  {"table", {{"id", 1}, {"name", table}, {"schema", schema}}},
                  {"columns", columns},
                  {"tablesProperties", {{schema + "." + table, qv::Json::object()}}}};
}

qv::Json single_entity(const std::string& name, const std::string& schema, const std::string& table,
                       const std::string& target_schema, const std::string& target_table, const qv::Json& columns) {
  // Source and target share columns, so each column id maps to the same id, on table object 1 of
  // both sides.
  qv::Json matrix = qv::Json::array();
  for (const auto& c : columns)
    matrix.push_back({{"sourceTableObjectId", 1}, {"targetTableObjectId", 1}, {"sourceColumnId", c["id"]},
                      {"targetColumnId", c["id"]}});
  // Only the target carries the mapping matrix, the allowed operations and the snapshot
  // concurrency.
  qv::Json target = agent_entity("Target", "agt-target", target_schema, target_table, columns);
  target["entityType"]["columnsMappingMatrix"] = matrix;
  target["entityType"]["allowedOperations"] = qv::Json::array({"INSERT", "DELETE", "UPDATE", "TRUNCATE"});
  target["entityType"]["snapshotWritingConcurrency"] = 1;
  // The source comes before the target, which callers rely on when they index agentEntities.
  return qv::Json{{"entityName", name},
                  {"agentEntities", {agent_entity("Source", "agt-source", schema, table, columns), target}}};
}

qv::Json yaml(const std::string& text) { return qv::yaml_load(text); }

// Objects: expected keys are checked first, in expected order, then keys found only in actual,
// then member order. Arrays: size first, then each element. Everything else: plain equality. For
// example, expected {a:1, b:2} against actual {b:2, a:1} yields "<path>: member order b,a instead
// of a,b".
std::string first_difference(const qv::Json& expected, const qv::Json& actual, const std::string& path) {
  // A type mismatch is reported before any member or element is looked at.
  if (expected.type() != actual.type())
    return path + ": expected " + expected.dump() + ", got " + actual.dump();
  if (expected.is_object()) {
    std::vector<std::string> ek, ak;
    for (const auto& [k, v] : expected.items()) ek.push_back(k);
    for (const auto& [k, v] : actual.items()) ak.push_back(k);
    for (const auto& k : ek) {
      if (!actual.contains(k)) return path + "." + k + ": missing";
      std::string d = first_difference(expected[k], actual[k], path + "." + k);
      if (!d.empty()) return d;
    }
    for (const auto& k : ak)
      if (!expected.contains(k)) return path + "." + k + ": unexpected " + actual[k].dump();
    // Reached only when both key sets are equal, so this reports ordering alone.
    if (ek != ak) return path + ": member order " + qv::join(ak, ",") + " instead of " + qv::join(ek, ",");
    return "";
  }
  if (expected.is_array()) {
    if (expected.size() != actual.size())
      return path + ": " + std::to_string(actual.size()) + " elements instead of " + std::to_string(expected.size()) +
             ": " + actual.dump();
    for (size_t i = 0; i < expected.size(); ++i) {
      std::string d = first_difference(expected[i], actual[i], path + "[" + std::to_string(i) + "]");
      if (!d.empty()) return d;
    }
    return "";
  }
  return expected == actual ? "" : path + ": expected " + expected.dump() + ", got " + actual.dump();
}

ExportHub::ExportHub(const std::function<void(qv::Json& seed)>& change) {
  // QV_BIN_DIR comes from the build.
  const fs::path installed = fs::path(QV_BIN_DIR);
  qv::Json seed = qv::parse_json(qv::read_file((installed / "sandbox_seed.json").string()));
  // change may be empty. When given, it edits the parsed seed before the copy is written.
  if (change) change(seed);
  qv::write_file((dir_.path() / "sandbox_seed.json").string(), seed.dump());
  // agents.json is copied from the installed directory into the same directory as the changed
  // seed.
  fs::copy_file(installed / "agents.json", dir_.path() / "agents.json");
  qv::sandbox::InProcessHubOptions options;
  options.seed_path = (dir_.path() / "sandbox_seed.json").string();
  // The hub is started only after both files are in place.
  hub_ = std::make_unique<qv::sandbox::InProcessHub>(options);
  session_ = hub_->session("demo");
}

// Returns a reference into seed, so the caller's edits change the seed. Throws if no pipeline has
// this id.
qv::Json& ExportHub::pipeline(qv::Json& seed, const std::string& id) {
  for (auto& p : seed["pipelines"])
    if (p.value("pipelineId", "") == id) return p;
  throw std::runtime_error("no seed pipeline " + id);
}

// The archive is written to a temporary file and read by python3's zipfile. testzip checks every
// entry, and a bad entry ends the script with a non-zero exit. Entry data is base64 in the printed
// JSON so binary content survives, and it is decoded again here.
std::vector<ZipEntry> read_zip(const std::string& bytes) {
  TempDir dir;
  const std::string path = (dir.path() / "archive.zip").string();
  qv::write_file(path, bytes);
  const char* script =
      "import base64, json, sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1]) as z:\n"
      "    bad = z.testzip()\n"
      "    if bad: raise SystemExit('corrupt entry ' + bad)\n"
      "    print(json.dumps([{'name': i.filename, 'compress_type': i.compress_type,\n"
      "                       'data': base64.b64encode(z.read(i)).decode()} for i in z.infolist()]))\n";
  CommandResult r = run_command({"python3", "-c", script, path});
  // The error carries python3's stderr.
  if (r.exit_code != 0) throw std::runtime_error("python3 zipfile refused the archive: " + r.err);
  std::vector<ZipEntry> entries;
  for (const auto& e : qv::parse_json(r.out))
    entries.push_back({e["name"], e["compress_type"], qv::base64_decode(e["data"].get<std::string>())});
  return entries;
}

std::vector<std::string> zip_names(const std::vector<ZipEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  return names;
}

// Returns the first entry with that name, as a pointer into entries that stays valid while the
// vector is unchanged, or nullptr if there is none.
const ZipEntry* find_entry(const std::vector<ZipEntry>& entries, const std::string& name) {
  for (const auto& e : entries)
    if (e.name == name) return &e;
  return nullptr;
}

qv::Json exported_document(const std::string& text) { return qv::yaml_load(text); }

// Creates a new pipeline, then adds and assigns one agent for each agent of like. agentType
// "SOURCE" gives the source role and any other value the target role, and agentUserTag defaults to
// "agent". Returns the new pipeline's id.
std::string pipeline_like(const qv::HubSession& hub, const qv::Json& like, const std::string& name) {
  const std::string id = qv::created_pipeline_id(qv::create_pipeline(hub, name, "test copy"));
  for (const auto& agent : like["agents"]) {
    const auto role = agent["agentType"] == "SOURCE" ? qv::AgentRole::Source : qv::AgentRole::Target;
    const std::string agent_id = qv::added_agent_id(
        qv::add_agent(hub, id, role, agent.value("agentUserTag", "agent"), agent["agentTag"].get<std::string>()));
    qv::assign_agent(hub, id, agent_id, role);
  }
  return id;
}

// Table creation and scheduling are on, and functions sets the folder of user-defined functions.
qv::EngineSettings test_engine_settings(const qv::HubSession& hub, const std::string& functions) {
  qv::EngineSettings settings;
  settings.hub = hub;
  settings.create_tables = true;
  settings.enable_scheduling = true;
  settings.udf_path = functions;
  settings.scheduler.wait = {3, std::chrono::milliseconds(20)};
  return settings;
}

}  // namespace qv::test
