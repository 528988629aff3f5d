/*
 * Copies the mapping functions of an original pipeline to its duplicate. clone_functions collects
 * function references from the original's target agent entities and reads each function's code
 * from the original. It compiles an adapted version for the copy, then fetches the copy's entities
 * and links each function to the target agent entity of the entity with the same table name. The
 * three steps share one error list. A failure for one function is recorded and the next function
 * is tried, and the list sets the final status.
 */
#include "package/duplication_functions.h"

#include <map>

#include "core/text.h"
#include "engine/udfs.h"
#include "hub/entity_chunks_api.h"
#include "hub/functions_api.h"
#include "log/log.h"
#include "package/entity_reading.h"
#include "package/field_reading.h"

namespace qv::package {
namespace {

std::string clone_entity_name(const Json& entity) {
  return has_text(entity, "entityName") ? text_member(entity, "entityName") : text_member(entity, "name");
}

// The first agent entity of `entity` whose entityType.type is "Target".
Json* target_agent_entity(Json& entity) {
  if (!entity.contains("agentEntities") || !entity["agentEntities"].is_array()) return nullptr;
  for (Json& agent_entity : entity["agentEntities"])
    if (member(member(agent_entity, "entityType"), "type") == "Target") return &agent_entity;
  return nullptr;
}

// name -> source code read from the original pipeline.
std::map<std::string, std::string> read_sources(const HubSession& hub, const std::string& pipeline_id,
                                                const std::vector<ClonedFunctionReference>& refs,
                                                std::vector<std::string>& errors) {
  std::map<std::string, std::string> sources;
  for (const auto& ref : refs) {
    try {
      const Json answer = get_mapping_function(hub, pipeline_id, ref.name);
      // A non-object answer, or one without code, is only logged and not added to `errors`.
      // compile_for_copy later skips that function with a warning.
      if (!answer.is_object()) {
        log_warning("Unexpected response for UDF " + ref.name + ": " + cut_text(answer));
      } else if (!has_text(answer, "code")) {
        log_warning("UDF " + ref.name + " has no code to export");
      } else {
        sources[ref.name] = text_member(answer, "code");
        log_info("Exported UDF " + ref.name + " from pipeline " + pipeline_id);
      }
    } catch (const std::exception& e) {
      errors.push_back("Failed to export UDF " + ref.name + ": " + e.what());
    }
  }
  return sources;
}

void compile_for_copy(const HubSession& hub, const std::string& new_pipeline_id,
                      const std::vector<ClonedFunctionReference>& refs,
                      const std::map<std::string, std::string>& sources, std::vector<std::string>& errors) {
  log_info("Compiling UDFs for new pipeline " + new_pipeline_id);
  for (const auto& ref : refs) {
    auto source = sources.find(ref.name);
    if (source == sources.end()) {
      log_warning("UDF file not found: " + ref.name);
      continue;
    }
    // A reference with no type is compiled as Java.
    const std::string type = ref.type.empty() ? "Java" : ref.type;
    try {
      // The original code is adapted before compiling. A failure of either step is recorded, and
      // the loop moves on to the next function.
      const std::string code = adapt_udf_code_for_vantor(hub, source->second, type, ref.name);
      compile_mapping_function(hub, new_pipeline_id, code, type, ref.name);
      log_info("Successfully compiled UDF " + ref.name + " for new pipeline");
    } catch (const std::exception& e) {
      errors.push_back("Failed to compile UDF " + ref.name + ": " + e.what());
    }
  }
}

// Sets the function of the first reference whose original entity has the
// entity's table name on its target agent entities; true when one was set.
bool link_entity(Json& entity, const std::vector<ClonedFunctionReference>& refs) {
  // Matching uses the table part only, so a function from original entity "src.orders" links to
  // copy entity "tgt.orders". This lets links hold across a schema redirect.
  const std::string table = entity_table_name(clone_entity_name(entity));
  bool linked = false;
  for (Json& agent_entity : entity["agentEntities"]) {
    if (member(member(agent_entity, "entityType"), "type") != "Target") continue;
    for (const auto& ref : refs) {
      const std::string original_table = entity_table_name(ref.entity_name);
      if (original_table.empty() || original_table != table) continue;
      // Both the single mappingFunctionInfo and a one-element udf array are set from the
      // original's info. The break stops at the first matching reference.
      agent_entity["entityType"]["mappingFunctionInfo"] = ref.mapping_function_info;
      agent_entity["entityType"]["udf"] = Json::array({ref.mapping_function_info});
      log_info("Linked UDF " + ref.name + " to entity " + clone_entity_name(entity));
      linked = true;
      break;
    }
  }
  return linked;
}

void link_to_copy(const HubSession& hub, const std::string& new_pipeline_id,
                  const std::vector<ClonedFunctionReference>& refs, std::vector<std::string>& errors) {
  log_info("Linking UDFs to entities in new pipeline " + new_pipeline_id);
  try {
    Json entities = fetch_pipeline_entities(hub, new_pipeline_id);
    for (Json& entity : entities) {
      // Every entity with an agent entity list is written back, linked or not, one entity per
      // request. A failed write is only a warning.
      if (!entity.is_object() || !entity.contains("agentEntities") || !entity["agentEntities"].is_array()) continue;
      link_entity(entity, refs);
      try {
        put_pipeline_entities(hub, new_pipeline_id, Json{{"entities", Json::array({entity})}});
      } catch (const std::exception& e) {
        log_warning("Failed to update entity " + clone_entity_name(entity) + " with UDF: " + e.what());
      }
    }
  } catch (const std::exception& e) {
    // Only an exception outside the per-entity write, such as a failed fetch, is added to
    // `errors`.
    errors.push_back(std::string("Failed to link UDFs to entities: ") + e.what());
  }
}

}  // namespace

std::string entity_table_name(const std::string& entity_name) {
  const auto dot = entity_name.find('.');
  // Example: "sales.orders" gives "orders", "a.b.c" gives "b.c", and "orders" stays "orders".
  return dot == std::string::npos ? entity_name : entity_name.substr(dot + 1);
}

std::vector<ClonedFunctionReference> function_references_for_clone(const Json& entities) {
  std::vector<ClonedFunctionReference> refs;
  if (!entities.is_array()) return refs;
  // Each entity is taken by copy because target_agent_entity needs a mutable reference. Each
  // reference keeps its own copy of the info.
  for (Json entity : entities) {
    const Json* target = entity.is_object() ? target_agent_entity(entity) : nullptr;
    if (!target) continue;
    const Json& info = member(member(*target, "entityType"), "mappingFunctionInfo");
    if (!info.is_object() || !has_text(info, "name")) continue;
    const std::string name = text_member(info, "name");
    bool known = false;
    // Duplicate names are skipped, so the first entity that names a function sets its type, agent
    // id and entity name.
    for (const auto& ref : refs) known = known || ref.name == name;
    if (known) continue;
    refs.push_back({name, text_member(info, "type"), text_of(member(*target, "agentId")), clone_entity_name(entity), info});
  }
  return refs;
}

FunctionCloneOutcome clone_functions(const HubSession& hub, const std::string& original_pipeline_id,
                                     const std::string& new_pipeline_id) {
  log_info("=== STARTING UDF DISCOVERY FOR PIPELINE " + new_pipeline_id + " ===");
  log_info("Discovering UDFs for duplicated pipeline " + new_pipeline_id);
  FunctionCloneOutcome outcome{"none", {}};
  try {
    const auto refs = function_references_for_clone(fetch_pipeline_entities(hub, original_pipeline_id));
    // Status stays "none" when no target entity names a function.
    if (refs.empty()) {
      log_info("No UDFs found to clone");
      return outcome;
    }
    std::vector<std::string> names;
    for (const auto& ref : refs) names.push_back(ref.name);
    log_info("Found " + std::to_string(refs.size()) + " UDF(s) to clone: " + join(names, ", "));
    const auto sources = read_sources(hub, original_pipeline_id, refs, outcome.errors);
    compile_for_copy(hub, new_pipeline_id, refs, sources, outcome.errors);
    link_to_copy(hub, new_pipeline_id, refs, outcome.errors);
    // The status is "partial" when any step recorded an error. An exception escaping the steps,
    // such as one from fetching the original's entities, gives "failed".
    outcome.status = outcome.errors.empty() ? "completed" : "partial";
  } catch (const std::exception& e) {
    outcome.status = "failed";
    outcome.errors.push_back(e.what());
  }
  log_info("UDF clone status: " + outcome.status +
           (outcome.errors.empty() ? std::string() : "; errors: " + join(outcome.errors, "; ")));
  return outcome;
}

}  // namespace qv::package
