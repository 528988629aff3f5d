/*
 * Turns a hub filter object back into the clause list of a tables-list entry, keeping only clauses
 * that have both a column name and an operation type. A filter with no clauses array, or with no
 * usable clause, gives an empty map rather than an empty clause list.
 */
#include "package/filter_inversion.h"

#include "package/field_reading.h"

namespace qv::package {

Json invert_filter(const Json& hub_filter) {
  const Json& clauses = member(hub_filter, "clauses");
  if (!clauses.is_array()) return Json::object();
  Json out = Json::array();
  for (const auto& clause : clauses) {
    if (!clause.is_object()) continue;
    const Json& column = member(clause, "column");
    const Json& operation = member(clause, "operation");
    const Json& name = member(column, "name");
    const Json& op = member(operation, "type");
    // Clauses whose column name or operation type is falsy, such as {"column": {"name": ""}}, are
    // dropped without a log.
    if (!truthy(name) || !truthy(op)) continue;
    Json inverted = Json::object();
    inverted["column"] = name;
    // Entity creation stores the column's type as dataType; older hubs as type.
    if (column.contains("type"))
      inverted["type"] = column["type"];
    else if (truthy(member(column, "dataType")))
      inverted["type"] = column["dataType"];
    else
      inverted["type"] = "string";
    inverted["operation"] = op;
    const bool takes_value = !(op == "IsNull" || op == "IsNotNull");
    // filterValue is copied only when present, so a value-taking operation without it yields a
    // clause with no value.
    if (takes_value && operation.contains("filterValue")) inverted["value"] = operation["filterValue"];
    out.push_back(std::move(inverted));
  }
  if (out.empty()) return Json::object();
  return Json{{"clauses", std::move(out)}};
}

}  // namespace qv::package
