// Plan runs and runs limited to a plan's differences.
#include "package/planned_runs.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <set>

#include "core/errors.h"

#include "config/config_loader.h"
#include "core/text.h"
#include "engine/create_all_entities.h"
#include "hub/hub_operations.h"
#include "log/log.h"
#include "package/plan_comparison.h"

namespace qv::package {

// A fresh plan, no send_only limit and a read-only hub session make the run consider every entity
// and only record it. The settings arrive by value, so the caller's copy is untouched.
EngineSettings plan_settings(EngineSettings settings) {
  settings.plan = std::make_shared<RunPlan>();
  settings.send_only = nullptr;
  settings.hub.read_only = true;
  return settings;
}

Json finish_plan(const EngineSettings& planned, const std::string& pipeline_id, bool list_hub_only) {
  // Without a plan, an empty one is compared, so only hub-only entities can appear, and only when
  // asked.
  static const RunPlan nothing;
  const RunPlan& plan = planned.plan ? *planned.plan : nothing;
  log_info("Comparing the plan with pipeline " + pipeline_id + "...");
  // The comparison reads through the read-only session of the planned settings, and a failed read
  // throws out of here.
  Json document = plan_document(plan, compare_with_pipeline(planned.hub, pipeline_id, plan, list_hub_only));
  log_info("Plan for pipeline " + pipeline_id + " (nothing was changed in the hub):");
  for (const auto& line : plan_summary_lines(document)) log_info(line);
  return document;
}

// Works from the status text of the document, so any document shaped like plan_document's can
// drive it; an entry without a name adds "".
EngineSettings only_changes_settings(EngineSettings settings, const Json& plan_document) {
  auto names = std::make_shared<std::set<std::string>>();
  for (const auto& e : plan_document.value("entities", Json::array())) {
    const std::string status = e.value("status", std::string());
    if (status == "new" || status == "changed") names->insert(e.value("name", std::string()));
  }
  // Clearing the plan is what lets this run actually send.
  settings.plan = nullptr;
  settings.send_only = std::move(names);
  return settings;
}

Json plan_whole_document(const EngineSettings& settings, const std::string& pipeline_id, const std::string& path,
                         bool list_hub_only) {
  const EngineSettings planned = plan_settings(settings);
  // The kinds are inferred once and used for every schema pair.
  const auto [source_type, target_type] = infer_agent_schema_types(planned.hub, pipeline_id);
  const EngineDocument document = load_engine_document(path);
  for (const auto& pair : all_schema_pairs(document.configuration)) {
    const Json result = create_all_entities_main(planned, pipeline_id, pair.source, pair.target, source_type,
                                                 target_type, document, /*skip_errors=*/true);
    if (result.is_object() && result.value("success", true) == false)
      throw Error(pair.source + " -> " + pair.target + ": " + result.value("error", std::string("the plan failed")));
  }
  // All pairs add to the same shared plan, so a single comparison covers every pair.
  return finish_plan(planned, pipeline_id, list_hub_only);
}

std::vector<std::string> drift_table_lines(const Json& plan_document) {
  // The header row takes part in the width calculation, so columns are at least as wide as their
  // headings.
  std::vector<std::array<std::string, 3>> rows{{"ENTITY", "STATUS", "MEMBERS"}};
  for (const auto& e : plan_document["entities"])
    rows.push_back({e["name"].get<std::string>(), e["status"].get<std::string>(),
                    join(e["members"].get<std::vector<std::string>>(), ", ")});
  size_t name_width = 0, status_width = 0;
  for (const auto& r : rows) {
    name_width = std::max(name_width, r[0].size());
    status_width = std::max(status_width, r[1].size());
  }
  std::vector<std::string> lines;
  for (const auto& r : rows) {
    // Columns are padded to the widest value plus two blanks. With name width 6, "ORD" is followed
    // by 5 blanks.
    std::string line = r[0] + std::string(name_width - r[0].size() + 2, ' ') + r[1];
    // The members column is omitted when empty, which leaves no trailing blanks.
    if (!r[2].empty()) line += std::string(status_width - r[1].size() + 2, ' ') + r[2];
    lines.push_back(std::move(line));
  }
  const auto summary = plan_summary_lines(plan_document);
  lines.push_back("");
  // plan_summary_lines always pushes the counts line first, so front() exists.
  lines.push_back(summary.front());
  for (const auto& line : summary)
    if (!line.starts_with("  ") && &line != &summary.front()) lines.push_back(line);
  return lines;
}

void write_plan_file(const std::string& path, const Json& plan_document) {
  std::error_code ec;
  const std::filesystem::path file(path);
  // A failure to create folders is ignored here and shows up as a failed stream below.
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << plan_document.dump(2) << "\n";
  out.close();
  // Checking after close also catches errors from the final flush.
  if (!out) throw Error("Could not write the plan file " + path);
  log_info("Plan written to " + path);
}

}  // namespace qv::package
