/*
 * Turns a working model and its group metadata into the tables-list document. Each SchemaRecord
 * becomes a section with its target, both kinds, any non-empty schedules and a tables object of
 * whitelist and custom entries. A lone record sits at the root under its schema name, while
 * several are passed under "schemas" in creation order, and a groups section follows when there
 * are groups.
 */
#include "package/template_structure.h"

#include "package/field_reading.h"

namespace qv::package {
namespace {

Json schema_section(const SchemaRecord& record) {
  Json section = Json::object();
  section["target"] = record.target;
  section["sourceType"] = record.source_type;
  section["targetType"] = record.target_type;
  // Empty schedule lists are left out rather than written as empty arrays.
  if (!record.schedules.empty()) section["schedules"] = record.schedules;
  if (!record.group_schedules.empty()) section["group_schedules"] = record.group_schedules;
  Json whitelist = Json::array();
  // The whitelist comes out sorted by character code, the order the set keeps.
  for (const auto& key : record.whitelist) whitelist.push_back(key);
  Json custom = Json::object();
  for (const auto& [key, entry] : record.entries()) append_new_member(custom, key, entry);
  section["tables"] = Json{{"whitelist", std::move(whitelist)}, {"custom", std::move(custom)}};
  return section;
}

Json groups_section(const Json& groups_meta) {
  Json groups = Json::object();
  if (!groups_meta.is_object()) return groups;
  for (const auto& [name, meta] : groups_meta.items()) {
    Json g = Json::object();
    g["id"] = member(meta, "id");
    // The id is always copied; description and color are copied only when truthy, so an empty
    // description is dropped.
    if (truthy(member(meta, "description"))) g["description"] = meta["description"];
    if (truthy(member(meta, "color"))) g["color"] = meta["color"];
    groups[name] = std::move(g);
  }
  return groups;
}

}  // namespace

Json build_yaml_structure(const TemplateModel& model, const Json& groups_meta) {
  Json document = Json::object();
  const auto& records = model.records();
  // An empty model gives an empty document, with no groups section even when groups_meta holds
  // groups.
  if (records.empty()) return document;
  if (records.size() == 1) {
    document[records[0].first] = schema_section(records[0].second);
  } else {
    Json schemas = Json::object();
    for (const auto& [name, record] : records) append_new_member(schemas, name, schema_section(record));
    document["schemas"] = std::move(schemas);
  }
  Json groups = groups_section(groups_meta);
  if (!groups.empty()) document["groups"] = std::move(groups);
  return document;
}

}  // namespace qv::package
