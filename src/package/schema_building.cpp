#include "package/schema_building.h"

#include "log/log.h"
#include "package/field_reading.h"

namespace qv::package {

std::string entity_group_name(const Json& entity, const GroupMaps& groups) {
  const Json& group = member(entity, "groupId");
  if (!truthy(group)) return {};
  const std::string id = text_of(group);
  if (id == "_default") return {};
  return groups.name_of(id);
}

std::string where_clause_of(const Json& agent_entity, const std::string& schema, const std::string& table) {
  const Json& properties = member(member(agent_entity, "tablesProperties"), (schema + "." + table).c_str());
  const Json& where = member(properties, "whereClause");
  return truthy(where) ? text_of(where) : std::string();
}

namespace {

bool is_multi_table(const Json& source, const Json& target) {
  const Json& source_kind = member(source, "type");
  if (source_kind == "MultiTable") return true;
  return !truthy(source_kind) && member(target, "type") == "MultiTable";
}

}  // namespace

TemplateModel build_schemas_from_entities(const Json& entities, const GroupMaps& groups) {
  TemplateModel model;
  if (!entities.is_array()) return model;
  for (const auto& entity : entities) add_entity_to_model(model, entity, groups);
  return model;
}

void add_entity_to_model(TemplateModel& model, const Json& entity, const GroupMaps& groups) {
  if (!truthy(member(entity, "entityName"))) return;
  auto [source, target] = extract_source_and_target(entity);
  if (!source || !target) {
    log_warning("Entity " + text_of(entity["entityName"]) + " missing source/target agent entities. Skipping.");
    return;
  }
  if (is_multi_table(*source, *target))
    add_multi_table_entity(model, entity, *source, *target, groups);
  else
    add_single_table_entity(model, entity, *source, *target, groups);
}

}  // namespace qv::package
