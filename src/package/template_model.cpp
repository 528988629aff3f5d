/*
 * Keeps each name once in a vector of (name, value) pairs in creation order, with a hash index
 * from name to position. SchemaRecord holds its table entries this way, and TemplateModel holds
 * its records the same way. Creating a new name appends to the vector, so a pointer or reference
 * returned earlier by find, entry or record can dangle after a later creation.
 */
#include "package/template_model.h"

namespace qv::package {

Json* SchemaRecord::find(const std::string& key) {
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

const Json* SchemaRecord::find(const std::string& key) const {
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

Json& SchemaRecord::entry(const std::string& key) {
  if (Json* found = find(key)) return *found;
  // The index takes the size before the append, which is the position the new pair lands at.
  index_.emplace(key, entries_.size());
  entries_.emplace_back(key, Json::object());
  return entries_.back().second;
}

void SchemaRecord::put(const std::string& key, Json value) { entry(key) = std::move(value); }

SchemaRecord* TemplateModel::find(const std::string& schema) {
  auto it = index_.find(schema);
  return it == index_.end() ? nullptr : &records_[it->second].second;
}

SchemaRecord& TemplateModel::record(const std::string& schema, const std::string& target) {
  // An existing record keeps its first target; `target` is used only when the record is created.
  if (SchemaRecord* found = find(schema)) return *found;
  index_.emplace(schema, records_.size());
  records_.emplace_back(schema, SchemaRecord{});
  records_.back().second.target = target;
  return records_.back().second;
}

std::optional<std::string> TemplateModel::primary_schema() const {
  std::optional<std::string> first;
  // Comparison is by byte: of "sales" and "Hr", "Hr" comes first because uppercase letters sort
  // before lowercase ones.
  for (const auto& [name, record] : records_)
    if (!first || name < *first) first = name;
  return first;
}

void TemplateModel::set_kinds(const std::string& source_type, const std::string& target_type) {
  for (auto& [name, record] : records_) {
    record.source_type = source_type;
    record.target_type = target_type;
  }
}

}  // namespace qv::package
