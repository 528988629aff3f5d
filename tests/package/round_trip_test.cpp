// The round trip operators rely on: a pipeline created from a document,
// exported, created again from that export in an empty pipeline of the same
// kinds and exported again gives the same document, apart from identifiers
// and the time of the export. Run over every example document and over
// fixtures using groups, chains, additional entries and schedules, against
// the in-process sandbox hub with the real entity creation.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>

#include "config/config_loader.h"
#include "core/text.h"
#include "engine/create_all_entities.h"
#include "hub/agents_api.h"
#include "hub/entities_api.h"
#include "hub/hub_operations.h"
#include "hub/pipelines_api.h"
#include "package/package_harness.h"
#include "package/pipeline_packages.h"
#include "yaml/yaml.h"
#include "support/test_data.h"

namespace fs = std::filesystem;
using qv::Json;
using qv::test::ExportHub;

namespace {

using qv::test::examples_dir;

std::string fixtures_dir() { return std::string(QV_TEST_DATA) + "/package/fixtures"; }

std::vector<std::string> documents() {
  std::vector<std::string> paths;
  for (const auto& dir : {examples_dir(), fixtures_dir()})
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().extension() == ".yaml") paths.push_back(e.path().string());
  std::sort(paths.begin(), paths.end());
  return paths;
}

using qv::test::pipeline_like;

// Creates the document's entities in the pipeline, schema pair by pair.
void create_from(const qv::HubSession& hub, const std::string& pipeline_id, const std::string& path,
                 const std::string& functions) {
  const qv::EngineSettings settings = qv::test::test_engine_settings(hub, functions);
  const auto [source_type, target_type] = qv::infer_agent_schema_types(hub, pipeline_id);
  const qv::EngineDocument document{qv::yaml_load_file(path), path};
  for (const auto& pair : qv::extract_all_schemas_from_yaml(path)) {
    const Json result = qv::create_all_entities_main(settings, pipeline_id, pair.source, pair.target, source_type,
                                                     target_type, document, /*skip_errors=*/false);
    ASSERT_TRUE(result.is_object()) << pair.source << ": " << result.dump();
    EXPECT_EQ(result.value("failed", -1), 0) << pair.source << ": " << result.dump();
  }
}

struct Exported {
  std::string text;  // the pipeline document with its header
  Json document;
};

// The entities package of the pipeline; its function sources are written
// below `folder` as an import would lay them out.
Exported export_pipeline(ExportHub& hub, const std::string& pipeline_id, const fs::path& folder) {
  const qv::package::ExportDownload d = qv::package::export_pipeline_entities_package(hub.sources(), pipeline_id, false);
  Exported out;
  if (d.media_type == "application/x-yaml") {
    out.text = d.bytes;
  } else {
    for (const auto& entry : qv::test::read_zip(d.bytes)) {
      if (entry.name.ends_with(".yaml")) {
        out.text = entry.text;
        continue;
      }
      fs::create_directories((folder / entry.name).parent_path());
      qv::write_file((folder / entry.name).string(), entry.text);
    }
  }
  out.document = qv::yaml_load(out.text);
  return out;
}

// The document without what names this particular pipeline: its metadata
// and the hub's group identifiers. Entity creation makes a document's groups
// in no set order and the export lists them in the hub's order, so groups
// are compared by name.
Json without_identifiers(Json document) {
  document.erase("exportMetadata");
  if (document.contains("groups")) {
    std::map<std::string, Json> by_name;
    for (auto& [name, group] : document["groups"].items()) {
      group.erase("id");
      by_name[name] = group;
    }
    Json sorted = Json::object();
    for (auto& [name, group] : by_name) sorted[name] = group;
    document["groups"] = sorted;
  }
  return document;
}

// The header without the lines naming the pipeline and the time.
std::vector<std::string> header_facts(const std::string& text) {
  std::vector<std::string> kept;
  for (const auto& line : qv::split(text.substr(0, text.find("\n\n")), '\n'))
    if (line.rfind("# Pipeline", 0) != 0 && line.rfind("# Exported at", 0) != 0) kept.push_back(line);
  return kept;
}

// File name -> content of the function sources below a folder.
std::map<std::string, std::string> function_files(const fs::path& folder) {
  std::map<std::string, std::string> files;
  if (!fs::exists(folder)) return files;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file() && e.path().parent_path().filename().string().rfind("udf-", 0) == 0)
      files[e.path().filename().string()] = qv::read_file(e.path().string());
  return files;
}

class RoundTrip : public ::testing::TestWithParam<std::string> {};

TEST_P(RoundTrip, ExportCreateExportGivesTheSameDocument) {
  const std::string path = GetParam();
  const Json original = qv::yaml_load_file(path);
  const std::string seed_pipeline = original["exportMetadata"]["pipelineId"];
  ExportHub hub;
  Json seed = qv::parse_json(qv::read_file(std::string(QV_BIN_DIR) + "/sandbox_seed.json"));
  const Json like = ExportHub::pipeline(seed, seed_pipeline);
  qv::test::TempDir work;

  const std::string first = pipeline_like(hub.session(), like, "Round trip one");
  create_from(hub.session(), first, path, examples_dir() + "/functions");
  if (HasFatalFailure()) return;
  const Exported one = export_pipeline(hub, first, work.path() / "one");
  for (const auto& pair : qv::extract_all_schemas_from_yaml(path)) {
    const Json& sections = one.document.contains("schemas") ? one.document["schemas"] : one.document;
    EXPECT_TRUE(sections.contains(pair.source)) << pair.source << " missing from\n" << one.text;
  }
  const fs::path exported = work.path() / "one" / "exported.yaml";
  fs::create_directories(exported.parent_path());
  qv::write_file(exported.string(), one.text);

  const std::string second = pipeline_like(hub.session(), like, "Round trip two");
  create_from(hub.session(), second, exported.string(), (work.path() / "one").string());
  if (HasFatalFailure()) return;
  const Exported two = export_pipeline(hub, second, work.path() / "two");

  EXPECT_EQ(one.document["exportMetadata"]["pipelineId"], first);
  EXPECT_EQ(two.document["exportMetadata"]["pipelineId"], second);
  const std::string d = qv::test::first_difference(without_identifiers(one.document), without_identifiers(two.document));
  EXPECT_TRUE(d.empty()) << d << "\n--- first export\n" << one.text << "\n--- second export\n" << two.text;
  EXPECT_EQ(header_facts(one.text), header_facts(two.text));
  // The same function sources went with both exports (each under the
  // folder of its own pipeline's target agent).
  EXPECT_EQ(function_files(work.path() / "one"), function_files(work.path() / "two"));
}

std::string name_of(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = fs::path(info.param).stem().string();
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Documents, RoundTrip, ::testing::ValuesIn(documents()), name_of);

}  // namespace
