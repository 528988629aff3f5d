// Working state of one entity-creation driver call, shared by the steps of
// the driver (each step in its own file). Nothing here outlives the call.
#pragma once
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "engine/create_all_entities.h"
#include "engine/read_ahead.h"

namespace qv {

// Discovered tables keyed by (lower-cased schema, lower-cased table name).
class TableLookup {
 public:
  // Adds every table of a discovery answer; bare names get `default_schema`.
  void add_all(const Json& tables, const std::string& default_schema);
  // The discovered table (a map, or {"name", "schema"} for a bare name).
  const Json* find(const std::string& schema, const std::string& table) const;
  size_t size() const { return tables_.size(); }

 private:
  std::map<std::pair<std::string, std::string>, Json> tables_;
};

// Entries of `custom` that share a chainId, in document order.
struct Chain {
  std::string chain_id;
  std::vector<std::pair<std::string, Json>> members;  // (entry key, entry)
};

// A logical partition computation to run once the entity exists.
struct PartitionRequest {
  std::string entity_name;
  Json column;
  int max_partitions = 0;
  std::string source_agent_id;
};

struct DriverRun {
  explicit DriverRun(const CreateEntitiesRequest& r) : req(r) {}
  const CreateEntitiesRequest& req;

  // The schema section being processed.
  Json section = Json::object();
  std::string yaml_target_schema;
  std::set<std::string> whitelist;           // table names, as written
  std::set<std::string> blacklist;
  Json custom = Json::object();
  // sourceTableName -> key of the first map entry of `custom` naming it.
  std::map<std::string, std::string> source_table_name_keys;
  Json schema_custom_properties = Json::object();

  Json source_node_info = Json::object();
  Json target_node_info = Json::object();
  TableLookup source_lookup;
  TableLookup target_lookup;

  std::vector<std::string> group_names;      // groups the document names, first met first
  Json group_map = Json::object();           // group name -> group id or "_default"
  std::vector<Chain> chains;
  Json entities = Json::array();             // single-table entities to create
  std::vector<std::string> entity_keys;      // the entry key each of them was built from
  Json multi_table_entities = Json::array();
  std::vector<PartitionRequest> partition_requests;
  std::set<std::string> consumed_keys;

  // The first pass's reads made ahead of time (null outside the first pass)
  // and the index in req.tables of the table in hand.
  ReadAhead* reads = nullptr;
  std::size_t table_index = 0;

  EntityCreationCounts counts;
  int tables_failed = 0;                     // first-pass tables skipped on an error
  int multi_total = 0;
  int multi_successful = 0;
  int multi_failed = 0;
};

// Source and target effective custom properties of a table entry: the
// schema-level maps with the entry's maps laid over them key by key.
struct EffectiveCustomProperties {
  Json source = Json::object();
  Json target = Json::object();
};
EffectiveCustomProperties effective_custom_properties(const Json& schema_custom_properties, const Json& entry);

// A table id as an integer (numbers, or texts holding a whole number).
std::optional<long long> table_id_as_integer(const Json& id);

// What the driver's hub reads need to reach the hub.
HubReadTarget hub_read_target(const CreateEntitiesRequest& req);
// A hub read of the item in hand (run.table_index): the answer read ahead by
// run.reads when there is a reader, else read now.
Json driver_read(DriverRun& run, const HubRead& read);

// Builds the single-table entities of the discovered tables (first pass).
void build_first_pass_entities(DriverRun& run);

// Keeps only the entities the request's selection names (send_only), with
// their partition requests; logs how many are left as they are.
void select_entities_to_send(DriverRun& run);

// Sends the single-table entities in chunks and counts the results (plan
// mode: records them in the plan).
void create_entities_in_chunks(DriverRun& run);

// Removes the internal `alias` of every column and sets `tableId` from the
// agent entity's table id (when that is a non-zero integer).
void prepare_entity_for_hub(Json& entity);

}  // namespace qv
