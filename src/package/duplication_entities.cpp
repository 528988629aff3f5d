/*
 * Rewrites an exported pipeline document so that its schema sections point at the operator's
 * schemas, writes it to a temporary YAML file, and runs the entity-creation runner once per schema
 * pair. redirect_schemas sets each section's target first and then merges the sections under the
 * source name, so the merged section keeps the new target. clone_entities_from_document owns the
 * temporary file for the whole loop. It collects each failed pair instead of stopping.
 */
#include "package/duplication_entities.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "core/text.h"
#include "log/log.h"
#include "yaml/yaml.h"

namespace qv::package {
namespace {

// The map holding the schema sections: `schemas` when the document nests
// them there, else the root.
Json& section_container(Json& document) {
  // An empty or non-object `schemas` member counts as absent, the same test redirect_schemas uses
  // for `nested`.
  auto it = document.find("schemas");
  if (it != document.end() && it->is_object() && !it->empty()) return *it;
  return document;
}

std::vector<std::string> section_keys(const Json& container, bool nested) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : container.items()) {
    // When nested, a section is any object under `schemas`. At the root, the `schemas` and
    // `groups` members are never taken as sections.
    if (nested ? value.is_object() : (key != "schemas" && key != "groups" && is_schema_section(value)))
      keys.push_back(key);
  }
  return keys;
}

// Folds every section into one named `source`: the first section's members,
// with the table entries of the others added where the first has none.
void merge_sections_under(Json& container, const std::vector<std::string>& keys, const std::string& source) {
  // `keys` must not be empty, and the caller checks this. Example: section A with tables {t1} and
  // section B with tables {t1, t2} give one section holding A's members, A's t1 and B's t2. A and
  // B are erased before the result is stored under the new name.
  Json merged = container[keys.front()];
  for (std::size_t i = 1; i < keys.size(); ++i) {
    const Json& tables = container[keys[i]].contains("tables") ? container[keys[i]]["tables"] : Json(nullptr);
    if (!tables.is_object()) continue;
    if (!merged.contains("tables") || !merged["tables"].is_object()) merged["tables"] = Json::object();
    for (const auto& [name, entry] : tables.items())
      if (!merged["tables"].contains(name)) merged["tables"][name] = entry;
  }
  for (const auto& key : keys) container.erase(key);
  container[source] = std::move(merged);
}

bool override_given(const std::optional<std::string>& value) { return value && !trim(*value).empty(); }

}  // namespace

RedirectedDocument redirect_schemas(const Json& document, const SchemaOverride& override_schemas) {
  RedirectedDocument out{document, {}};
  const bool source = override_schemas.enabled && override_given(override_schemas.source_schema);
  const bool target = override_schemas.enabled && override_given(override_schemas.target_schema);
  if (out.document.is_object() && (source || target)) {
    const bool nested = out.document.contains("schemas") && out.document["schemas"].is_object() &&
                        !out.document["schemas"].empty();
    Json& container = section_container(out.document);
    const std::vector<std::string> keys = section_keys(container, nested);
    // Targets are set before the merge, since the merged section is a copy of the first one and
    // must already carry the new target.
    if (target) {
      log_info("Overriding target schema to " + *override_schemas.target_schema + " for all entity clones");
      for (const auto& key : keys) container[key]["target"] = *override_schemas.target_schema;
    }
    if (source && !keys.empty()) {
      log_info("Overriding source schema to " + *override_schemas.source_schema + " for all entity clones");
      merge_sections_under(container, keys, *override_schemas.source_schema);
    }
  }
  out.pairs = out.document.is_object() ? all_schema_pairs(out.document) : std::vector<SchemaPair>{};
  // When the rewritten document yields no pairs, one pair of the override's names is used, so the
  // runner still runs once.
  if (out.pairs.empty() && (source || target))
    out.pairs.push_back({source ? *override_schemas.source_schema : "",
                         target ? *override_schemas.target_schema : ""});
  if (source && target)
    log_info("Overriding schema pairs to " + *override_schemas.source_schema + " -> " +
             *override_schemas.target_schema + " for duplicated pipeline");
  return out;
}

namespace {

// A private temporary ".yaml" file removed when the holder goes.
class TemporaryYaml {
 public:
  explicit TemporaryYaml(const std::string& text) {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvia_duplicate_XXXXXX.yaml").string();
    // mkstemps replaces the XXXXXX and keeps the 5-character ".yaml" suffix. The descriptor is
    // closed at once and the text is written by path.
    int fd = ::mkstemps(pattern.data(), 5);
    if (fd < 0) throw Error("Could not create a temporary file for the duplicated document");
    ::close(fd);
    path_ = pattern;
    write_file(path_, text);
  }
  ~TemporaryYaml() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing, e.g. when the file is already
    // gone.
    std::filesystem::remove(path_, ignored);
  }
  TemporaryYaml(const TemporaryYaml&) = delete;
  TemporaryYaml& operator=(const TemporaryYaml&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

EntityCloneOutcome clone_entities_from_document(const Json& document, const std::string& new_pipeline_id,
                                                const SchemaOverride& override_schemas,
                                                const EntityCloneRunner& run, const std::function<void()>& checkpoint) {
  checkpoint();
  RedirectedDocument redirected = redirect_schemas(document, override_schemas);
  // The file lives until this function returns, so a throwing checkpoint or runner still removes
  // it.
  TemporaryYaml file(yaml_dump(redirected.document));
  SchemaTypeHints kinds = extract_schema_types_from_yaml(file.path());
  if (!kinds.source_type) kinds.source_type = "SQL";
  if (!kinds.target_type) kinds.target_type = "SQL";
  // Status starts as "empty" when there are no pairs, else "completed". Any failed pair turns it
  // to "failed", while the remaining pairs still run.
  EntityCloneOutcome outcome{redirected.pairs.empty() ? "empty" : "completed", {}};
  for (const SchemaPair& pair : redirected.pairs) {
    checkpoint();
    EntityRunOutcome result = run(EntityRunInput{new_pipeline_id, pair, kinds, file.path(), redirected.document});
    if (result.success) continue;
    const std::string message = result.message.empty() ? "Unknown error during entity creation" : result.message;
    outcome.status = "failed";
    outcome.errors.push_back(pair.source + "->" + pair.target + ": " + message);
    log_warning("Entity creation failed for " + pair.source + " -> " + pair.target + ": " + message);
  }
  return outcome;
}

}  // namespace qv::package
