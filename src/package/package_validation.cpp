/*
 * Dry-runs a package import. It opens the archive, reports its agent definitions, and for each
 * pipeline document writes a copy to disk, names the pipeline it would create and lists the schema
 * pairs found. Names are chosen against the hub's existing pipeline names plus those already given
 * to earlier documents in the same run, so repeated names within the package get distinct
 * suffixes. Report lines and problems are gathered separately and joined into one message whose
 * first line says whether any problem was found.
 */
#include "package/package_validation.h"

#include <filesystem>
#include <vector>

#include "config/config_loader.h"
#include "core/text.h"
#include "hub/pipelines_api.h"
#include "package/field_reading.h"
#include "package/package_checks.h"
#include "package/package_members.h"

namespace qv::package {
namespace {

std::set<std::string> hub_pipeline_names(const HubSession& hub, std::vector<std::string>& problems) {
  std::set<std::string> names;
  try {
    Json pipelines = get_pipelines(hub);
    if (pipelines.is_array())
      for (const auto& p : pipelines)
        if (p.is_object() && has_text(p, "name")) names.insert(p["name"].get<std::string>());
  } catch (const std::exception& e) {
    // A failed fetch becomes a problem, so validation fails, and names are then chosen against an
    // empty set.
    problems.push_back(std::string("Failed to fetch existing pipelines: ") + e.what());
  }
  return names;
}

void validate_document(const ArchiveMember& m, const std::string& folder, std::set<std::string>& reserved,
                       std::vector<std::string>& lines, std::vector<std::string>& problems) {
  const std::string& name = m.name;
  lines.push_back("Validating pipeline definition: " + name);
  std::string path;
  try {
    path = write_document_copy(folder, m.bytes);
  } catch (const std::exception& e) {
    problems.push_back(name + ": failed to materialize YAML to disk: " + e.what());
    return;
  }
  ExportedIdentity identity = exported_identity(m.bytes, name);
  // The name is chosen in this order: the exported name, then "Imported pipeline {id}", then the
  // fixed default.
  std::string base = identity.pipeline_name ? *identity.pipeline_name
                     : identity.pipeline_id ? "Imported pipeline " + *identity.pipeline_id
                                            : "Imported pipeline";
  std::string pipeline_name = free_restored_name(base, reserved);
  // Reserving the chosen name makes the next document with the same base take the following
  // suffix. For example, with "Orders" already in the hub, two documents named Orders become
  // "Orders (restored)" and then "Orders (restored 2)".
  reserved.insert(pipeline_name);
  std::string line = name + ": would create pipeline '" + pipeline_name + "'";
  if (identity.pipeline_id) line += " from original ID " + *identity.pipeline_id;
  lines.push_back(line);
  std::vector<SchemaPair> pairs = extract_all_schemas_from_yaml(path);
  if (pairs.empty()) {
    problems.push_back(name + ": no schemas found in YAML; entities cannot be recreated.");
    return;
  }
  std::vector<std::string> shown;
  for (const auto& p : pairs) shown.push_back(p.source + "->" + p.target);
  lines.push_back(name + ": discovered " + std::to_string(pairs.size()) + " schema pair(s): " + join(shown, ", "));
}

}  // namespace

std::string free_restored_name(const std::string& base, const std::set<std::string>& taken) {
  if (!taken.count(base)) return base;
  std::string candidate = base + " (restored)";
  // Counting starts at 2 because the unnumbered "(restored)" is the first fallback.
  for (int n = 2; taken.count(candidate); ++n) candidate = base + " (restored " + std::to_string(n) + ")";
  return candidate;
}

std::string write_document_copy(const std::string& folder, const std::string& text) {
  std::filesystem::create_directories(folder);
  // A fresh random file name per copy keeps documents with equal names from overwriting each other
  // in a shared folder.
  std::string path = (std::filesystem::path(folder) / (uuid4_hex() + ".yaml")).string();
  write_file(path, text);
  return path;
}

ValidationReport validate_package(const HubSession& hub, const std::string& zip_bytes,
                                  const std::string& documents_folder) {
  OpenedPackage package = open_package(zip_bytes);
  std::vector<std::string> lines, problems;
  lines.push_back("Archive contains " + std::to_string(package.members.size()) + " entries.");
  lines.push_back("Found agents config: " + package.agents_config_name);
  const Json& agents = package.agents_config["agents"];
  lines.push_back("agents-config.yaml defines " + std::to_string(agents.size()) + " agent configuration(s).");
  for (const auto& a : agents) {
    if (!a.is_object()) continue;
    // A non-object entry is skipped silently, but an object lacking either text field counts as a
    // problem.
    if (has_text(a, "agentType") && has_text(a, "agentTag"))
      lines.push_back("Agent definition found: " + text_member(a, "agentType") + "/" + text_member(a, "agentTag"));
    else
      problems.push_back("One agent definition is missing agentType/agentTag.");
  }
  std::set<std::string> reserved = hub_pipeline_names(hub, problems);
  for (const auto& m : package.members)
    if (is_pipeline_document(m.name)) validate_document(m, documents_folder, reserved, lines, problems);

  ValidationReport report;
  // Success depends only on problems; report lines never fail it.
  report.success = problems.empty();
  std::vector<std::string> out;
  out.push_back(report.success ? "Validation OK: archive is structurally consistent and ready to import."
                               : "Validation failed: one or more problems were detected.");
  out.insert(out.end(), lines.begin(), lines.end());
  if (!problems.empty()) {
    out.push_back("Errors:");
    for (const auto& p : problems) out.push_back("- " + p);
  }
  report.message = join(out, "\n");
  return report;
}

}  // namespace qv::package
