// The entity clone of a pipeline duplication: the exported document written
// to a temporary file, redirected to the operator's schemas (the section
// targets and names rewritten so the copy really reads and writes there),
// and one entity-creation run per schema pair. Thread-safe (stateless).
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/config_loader.h"
#include "core/json.h"

namespace qv::package {

struct SchemaOverride {
  bool enabled = false;
  std::optional<std::string> source_schema;
  std::optional<std::string> target_schema;
};

// The outcome of one entity-creation run for one schema pair.
struct EntityRunOutcome {
  bool success = false;
  std::string message;  // the failure's text when not successful
};

struct EntityRunInput {
  std::string pipeline_id;
  SchemaPair pair;
  SchemaTypeHints kinds;   // each "SQL" when the document gives none
  std::string yaml_path;   // the temporary document
  Json document;           // its content
};

using EntityCloneRunner = std::function<EntityRunOutcome(const EntityRunInput& input)>;

// The document and its pairs after the override: with a target schema every
// schema section writes to it; with a source schema every section is read
// from it (sections merged under that one name, the first section's other
// members kept). The pairs are those of the rewritten document, or one pair
// of the override's names when it has none.
struct RedirectedDocument {
  Json document;
  std::vector<SchemaPair> pairs;
};
RedirectedDocument redirect_schemas(const Json& document, const SchemaOverride& override_schemas);

struct EntityCloneOutcome {
  std::string status;               // "completed", "empty" or "failed"
  std::vector<std::string> errors;  // "{source}->{target}: {message}"
};

// Steps 1 to 4 of the clone; `checkpoint` is called before each pair and
// may throw to cancel. The temporary file is removed whatever happens.
EntityCloneOutcome clone_entities_from_document(const Json& document, const std::string& new_pipeline_id,
                                                const SchemaOverride& override_schemas,
                                                const EntityCloneRunner& run, const std::function<void()>& checkpoint);

}  // namespace qv::package
