// Shared pieces of the export tests: small hub records made by a few lines
// of code (columns, entities, jobs), an in-process sandbox hub loaded from
// the installed seed with a few pipelines changed, the export sources of its
// demo session, and an independent reader of ZIP archives (python3's
// zipfile) so that archive layouts are not checked with the code that wrote
// them.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/temp_dir.h"
#include "core/json.h"
#include "engine/run_settings.h"
#include "package/template_export.h"
#include "sandbox/in_process_hub.h"

namespace qv::test {

// A stored column as entity creation sends it: id, position, name, dataType,
// charMaxLength, numPrec, numScale, isPK, isNullable.
qv::Json column(int id, const std::string& name, const std::string& type, bool key = false, int length = 0);

// An agent entity of one side ("Source"/"Target") of a single-table entity.
qv::Json agent_entity(const std::string& side, const std::string& agent_id, const std::string& schema,
                      const std::string& table, const qv::Json& columns);

// A single-table entity of schema.table into target_schema.target_table with
// the same columns on both sides and a mapping matrix pairing equal ids.
qv::Json single_entity(const std::string& name, const std::string& schema, const std::string& table,
                       const std::string& target_schema, const std::string& target_table, const qv::Json& columns);

// A YAML text parsed (expected documents are written as YAML in the tests).
qv::Json yaml(const std::string& text);

// The first difference between two JSON values (member order included), or "".
std::string first_difference(const qv::Json& expected, const qv::Json& actual, const std::string& path = "$");

// An in-process hub whose seed is the installed one with `change` applied.
class ExportHub {
 public:
  explicit ExportHub(const std::function<void(qv::Json& seed)>& change = {});
  qv::sandbox::InProcessHub& hub() { return *hub_; }
  // The demo user's session and the export sources beside it.
  qv::HubSession session() const { return session_; }
  qv::package::ExportSources sources() const { return qv::package::export_sources(session_); }
  // The seed pipeline record with this id (throws when there is none).
  static qv::Json& pipeline(qv::Json& seed, const std::string& id);

 private:
  TempDir dir_;
  std::unique_ptr<qv::sandbox::InProcessHub> hub_;
  qv::HubSession session_;
};

// One entry of an archive as python3's zipfile reads it.
struct ZipEntry {
  std::string name;
  int compress_type = -1;  // 8: deflate
  std::string text;        // the entry's bytes
};
std::vector<ZipEntry> read_zip(const std::string& bytes);
std::vector<std::string> zip_names(const std::vector<ZipEntry>& entries);
const ZipEntry* find_entry(const std::vector<ZipEntry>& entries, const std::string& name);

// The document of an exported text: the YAML after its comment header.
qv::Json exported_document(const std::string& text);

// A new pipeline with agents of the same tags as `like` (a seed pipeline).
std::string pipeline_like(const qv::HubSession& hub, const qv::Json& like, const std::string& name);
// Entity creation settings for tests: tables and schedules on, function
// sources in `functions`, a short scheduler wait.
qv::EngineSettings test_engine_settings(const qv::HubSession& hub, const std::string& functions = "");

}  // namespace qv::test
