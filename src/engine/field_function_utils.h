// Field functions: expressions that the hub evaluates on a target column.
// Converts expressions between the tables-list form and the hub's form, builds
// the `fieldFunctions` of a target entityType from a table entry's columns, and
// puts exported field functions back onto column mappings.
#pragma once
#include <cstdint>

#include "core/json.h"

namespace qv {

// The hub's form of a tables-list expression: the UI-only keys (default,
// options, validationRegex, isTechnicalField, requireUserInput,
// requiresUserInput) dropped and charsetName renamed to charset, in the
// expression and in every nested map that has a `type` of its own. Null when
// the value is not a map holding `type`.
Json normalize_field_function_expression(const Json& expression);

// The tables-list form of a hub expression: the same keys dropped and
// charset written as charsetName.
Json field_function_expression_to_yaml(const Json& expression);

// One field function per target column that an element of `columns` (a table
// entry's `columns` list) gives an expression: {columnId, tableOrObjectId,
// expression}. Elements naming no known target column, or a column that
// already has a function, are passed over. Empty without a target table id.
Json build_field_functions_for_entity_type(const Json& columns, const Json& target_columns,
                                           const Json& target_table_id);

// Puts the field functions of a stored target entityType onto exported column
// mapping entries (each with `target`): the function's expression in YAML form
// goes to the entry whose target names the function's column (any case); a
// function whose column no entry names is appended as a target-only entry
// {target, expression, type}. `target_columns` resolves column ids to names.
void attach_field_functions_to_column_entries(Json& entries, const Json& field_functions,
                                              const Json& target_columns);

}  // namespace qv
