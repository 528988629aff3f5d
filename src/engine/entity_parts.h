// Pieces of a single-table entity that the first pass and the additional
// entries build alike: the agent entity type of a kind, the source agent
// entity, the head of the target entityType, the snapshot write method check
// and the document key ids. Pure functions (they only log); thread-safe.
#pragma once
#include <functional>
#include <string>

#include "core/json.h"

namespace qv {

// "NoSqlEntity" when the kind contains "nosql" in any case, else "SingleTable".
std::string agent_entity_type(const std::string& kind);

// The table id as it goes into entityObject and table: its text.
Json table_id_text(const Json& id);

struct SourceAgentParts {
  std::string kind;                // source kind (SQL, NoSQL, ...)
  std::string agent_id;
  std::string schema;
  std::string table_name;
  Json table_id;
  Json columns = Json::array();
  Json properties = Json::object();  // effective source custom properties (no partitions)
  Json entry = Json::object();       // the table entry (whereClause)
};
// The source agent entity; logs "Added whereClause for ..." when one is set.
Json build_source_agent_entity(const SourceAgentParts& parts);

// Steps 1 to 6 of a target entityType: every target property but the ones
// set explicitly, type, allowed operations, concurrency and bulk switches,
// the filters when not null, the functions when `udf_list` is a non-empty list.
Json target_entity_type_head(const Json& target_properties, const Json& filter, const Json& delete_filter,
                             const Json& udf_list);

// The entry's snapshotWriteMethod upper-cased, "UPSERT" when absent or not
// one of UPSERT and INSERT (`warn` receives the refused value).
std::string checked_snapshot_write_method(const Json& entry, const std::function<void(const std::string&)>& warn);

// The entry's documentKey as {prefix, suffix, separator, keys} with the ids of
// the discovered columns named in `keys` (exact names); null without one.
// `missing` is called for a name that no column has; `id_of` returns a found
// column's id or throws.
Json document_key_object(const Json& entry, const Json& discovered,
                         const std::function<void(const std::string&)>& missing,
                         const std::function<Json(const Json& column)>& id_of);

}  // namespace qv
