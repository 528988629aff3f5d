/*
 * Finds the user-defined functions that a pipeline's target entities refer to and writes the code
 * of each into an export archive. discover_udfs_from_entities yields references in first-seen
 * order, each naming its target agent. write_udf_sources_to_zip then fetches each function from
 * the hub and adds its code at the path built by function_source_path. It passes over functions
 * whose fetch fails, that have no code or whose path is already taken.
 */
#include "package/function_sources.h"

#include <set>

#include "hub/functions_api.h"
#include "log/log.h"
#include "package/entity_reading.h"
#include "package/field_reading.h"
#include "package/safe_names.h"

namespace qv::package {
namespace {

std::optional<std::string> target_agent_id(const Json& target) {
  // agentId is preferred over id; a falsy value such as 0 or "" counts as absent.
  if (truthy(member(target, "agentId"))) return text_of(target["agentId"]);
  if (truthy(member(target, "id"))) return text_of(target["id"]);
  return std::nullopt;
}

}  // namespace

std::vector<FunctionReference> discover_udfs_from_entities(const Json& entities) {
  std::vector<FunctionReference> refs;
  std::set<std::string> named;
  auto record = [&](const Json& name, const Json& type, const std::optional<std::string>& agent) {
    const std::string text = text_of(name);
    // Names are keyed by their text form, so a repeated name keeps the type and agent of its first
    // appearance, and with them its folder.
    if (named.insert(text).second) refs.push_back({text, type, agent});
  };
  if (!entities.is_array()) return refs;
  for (const auto& entity : entities) {
    auto [source, target] = extract_source_and_target(entity);
    // Only the target agent is read; an entity without a Target contributes nothing.
    if (!target) continue;
    const Json& type = member(*target, "entityType");
    const std::optional<std::string> agent = target_agent_id(*target);
    const Json& info = member(type, "mappingFunctionInfo");
    if (info.is_object()) {
      if (truthy(member(info, "name"))) record(info["name"], member(info, "type"), agent);
      // A mappingFunctionInfo map makes the udf list be ignored, even when the map has no name.
      continue;
    }
    const Json& udfs = member(type, "udf");
    if (!udfs.is_array()) continue;
    for (const auto& u : udfs)
      if (truthy(member(u, "name"))) record(u["name"], member(u, "type"), agent);
  }
  return refs;
}

std::string function_source_path(const std::string& prefix, const FunctionReference& reference,
                                 const std::string& type) {
  // Without an agent id the folder is "udf-unknown". For prefix "p1/", agent 42 and function
  // "clean", the path is "p1/udf-42/clean" followed by the extension for its type.
  const std::string agent = reference.agent_id ? safe_path_component(*reference.agent_id, "unknown") : "unknown";
  return prefix + "udf-" + agent + "/" + safe_path_component(reference.name, "udf") +
         mapping_function_extension(type);
}

int write_udf_sources_to_zip(ArchiveSink& zip, const HubSession& hub, const std::string& pipeline_id,
                             const std::vector<FunctionReference>& references, const std::string& prefix,
                             bool log_success) {
  int written = 0;
  for (const auto& ref : references) {
    Json answer;
    try {
      answer = get_mapping_function(hub, pipeline_id, ref.name);
    } catch (const std::exception& e) {
      log_error("Failed to fetch mapping function " + ref.name + " for pipeline " + pipeline_id + ": " + e.what());
      continue;
    }
    if (!answer.is_object()) {
      log_warning("Unexpected response while fetching mapping function " + ref.name + " for pipeline " +
                  pipeline_id + ": " + cut_text(answer));
      continue;
    }
    if (!has_text(answer, "code")) {
      log_warning("Mapping function " + ref.name + " for pipeline " + pipeline_id + " has no code to export");
      continue;
    }
    // The hub's own type wins over the one the entity named; a type that is not a string gives ""
    // to the extension lookup.
    const Json& type = truthy(member(answer, "type")) ? answer["type"] : ref.type;
    const std::string path = function_source_path(prefix, ref, type.is_string() ? type.get<std::string>() : "");
    // When two references map to the same path, for example names that become equal after
    // safe_path_component, only the first file is kept.
    if (zip.has(path)) {
      log_warning("Mapping function " + ref.name + " for pipeline " + pipeline_id + " is already in the archive as " +
                  path);
      continue;
    }
    // has_text has already confirmed that code is a non-empty string, so get<std::string> does not
    // throw here.
    zip.add(path, answer["code"].get<std::string>());
    ++written;
    if (log_success)
      log_info("Exported mapping function " + ref.name + " for pipeline " + pipeline_id + " to " + path);
  }
  // Skipped references are not counted, so the result can be smaller than references.size().
  return written;
}

}  // namespace qv::package
