// The working model of the template export: per source schema, the target
// schema, the two kinds, the schedules and the table entries rebuilt from the
// hub's entities, in the order they were created. Entries are kept in a list
// with an index so that a pipeline of many thousand entities is built in
// linear time. Not thread-safe; one export builds and reads one model.
#pragma once
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json.h"

namespace qv::package {

struct SchemaRecord {
  std::string target;
  std::string source_type = "SQL";
  std::string target_type = "SQL";
  Json schedules = Json::array();        // pipeline schedules (primary schema only)
  Json group_schedules = Json::array();  // group schedules (primary schema only)
  std::set<std::string> whitelist;       // entry keys; iterates by character code

  // The entry under `key`, or nullptr.
  Json* find(const std::string& key);
  const Json* find(const std::string& key) const;
  // The entry under `key`, created empty (at the end) when missing.
  Json& entry(const std::string& key);
  // Stores `value` under `key`: in place when the key exists, else at the end.
  void put(const std::string& key, Json value);

  // Entries in creation order.
  const std::vector<std::pair<std::string, Json>>& entries() const { return entries_; }
  std::vector<std::pair<std::string, Json>>& entries() { return entries_; }

 private:
  std::vector<std::pair<std::string, Json>> entries_;
  std::unordered_map<std::string, size_t> index_;
};

class TemplateModel {
 public:
  SchemaRecord* find(const std::string& schema);
  // The record of `schema`, created with `target` when missing.
  SchemaRecord& record(const std::string& schema, const std::string& target);
  bool empty() const { return records_.empty(); }
  // Records in the order they were created.
  std::vector<std::pair<std::string, SchemaRecord>>& records() { return records_; }
  const std::vector<std::pair<std::string, SchemaRecord>>& records() const { return records_; }
  // The source schema name that sorts first by character code; nullopt when empty.
  std::optional<std::string> primary_schema() const;
  // Sets both kinds on every record.
  void set_kinds(const std::string& source_type, const std::string& target_type);

 private:
  std::vector<std::pair<std::string, SchemaRecord>> records_;
  std::unordered_map<std::string, size_t> index_;
};

}  // namespace qv::package
