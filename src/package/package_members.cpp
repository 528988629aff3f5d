/*
 * Classifies the entry names of a configuration package archive and reads a pipeline document's
 * exported identity. Every classifier first passes over macOS archive artefacts, then tests name
 * suffixes or the file stem, which base_name and file_stem take from the text after the last '/'.
 * exported_identity prefers the document's own exportMetadata and falls back to the id carried by
 * a "backup_..." file name.
 */
#include "package/package_members.h"

#include "core/text.h"
#include "package/field_reading.h"
#include "yaml/yaml.h"

namespace qv::package {

// These are matched against the whole file stem, with case, so "users.yaml" is never a pipeline
// document while "Users.yaml" is one.
const char* const kGlobalConfigNames[8] = {"global-configs", "oidc",       "smtp",      "users",
                                           "webhooks",       "schedules", "thresholds", "global-config"};

std::string base_name(const std::string& name) {
  size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string file_stem(const std::string& name) {
  std::string base = base_name(name);
  size_t dot = base.rfind('.');
  // A dot at position 0 is not treated as an extension: "a/.env" keeps ".env" whole, while
  // "a/x.tar.gz" gives "x.tar".
  return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

bool is_archive_artefact(const std::string& name) {
  return name.rfind("__MACOSX/", 0) == 0 || base_name(name).rfind("._", 0) == 0;
}

std::size_t find_agents_config(const std::vector<ArchiveMember>& members) {
  for (size_t i = 0; i < members.size(); ++i) {
    if (is_archive_artefact(members[i].name)) continue;
    // This is a suffix test, so a name like "old-agents-config.yaml" or
    // "pipeline_7/agents-config.yaml" also matches, and the first such entry in archive order
    // wins.
    if (ends_with_ci(members[i].name, "agents-config.yaml") || ends_with_ci(members[i].name, "agents-config.yml"))
      return i;
  }
  return std::string::npos;
}

bool is_function_source(const std::string& name) {
  // The "udf-" text may appear anywhere in the path, including a folder name, and is matched with
  // case.
  if (is_archive_artefact(name) || name.find("udf-") == std::string::npos) return false;
  for (const char* ext : {".java", ".kt", ".js", ".py", ".rb"})
    if (ends_with_ci(name, ext)) return true;
  return false;
}

bool is_pipeline_document(const std::string& name) {
  if (is_archive_artefact(name)) return false;
  if (!ends_with_ci(name, ".yaml") && !ends_with_ci(name, ".yml")) return false;
  // Any path containing agents-config in any case is excluded here, not only the single entry that
  // find_agents_config returns.
  if (to_lower(name).find("agents-config") != std::string::npos) return false;
  std::string stem = file_stem(name);
  for (const char* reserved : kGlobalConfigNames)
    if (stem == reserved) return false;
  return true;
}

std::size_t find_by_stem(const std::vector<ArchiveMember>& members, const std::string& stem) {
  for (size_t i = 0; i < members.size(); ++i)
    if (!is_archive_artefact(members[i].name) && file_stem(members[i].name) == stem) return i;
  return std::string::npos;
}

bool is_safe_member_path(const std::string& name) {
  if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos) return false;
  // This rejects drive forms such as "C:x", which have no leading slash.
  if (name.size() > 1 && name[1] == ':') return false;
  for (const auto& part : split(name, '/'))
    if (part.empty() || part == "." || part == "..") return false;
  return true;
}

namespace {
bool all_digits_of_length(const std::string& s, size_t n) {
  if (s.size() != n) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}
}  // namespace

std::optional<std::string> pipeline_id_from_backup_stem(const std::string& stem) {
  if (stem.rfind("backup_", 0) != 0) return std::nullopt;
  std::vector<std::string> parts = split(stem.substr(7), '_');
  // The trailing date and time parts (8 then 6 digits) are dropped only when at least one part
  // remains before them. For example, "backup_orders_42_12345678_123456" splits into orders, 42,
  // 12345678 and 123456, and yields "42"; "backup_42" yields "42" directly.
  if (parts.size() >= 3 && all_digits_of_length(parts.back(), 6) && all_digits_of_length(parts[parts.size() - 2], 8))
    parts.resize(parts.size() - 2);
  // An empty last part, or no part at all, means no id.
  if (parts.empty() || parts.back().empty()) return std::nullopt;
  return parts.back();
}

ExportedIdentity exported_identity(const std::string& yaml_text, const std::string& member_name) {
  Json document;
  try {
    document = yaml_load(yaml_text);
  } catch (const std::exception&) {
    // A parse failure leaves the document null, so it takes the file-name route below.
    document = nullptr;
  }
  ExportedIdentity identity;
  // Once exportMetadata is an object, the file name is never consulted, even when both its id and
  // its name are missing or empty.
  if (document.is_object() && document.contains("exportMetadata") && document["exportMetadata"].is_object()) {
    const Json& meta = document["exportMetadata"];
    std::string id = meta.contains("pipelineId") && !meta["pipelineId"].is_null() ? text_of(meta["pipelineId"]) : "";
    std::string name = meta.contains("pipelineName") && !meta["pipelineName"].is_null() ? text_of(meta["pipelineName"]) : "";
    if (!id.empty()) identity.pipeline_id = id;
    if (!name.empty()) identity.pipeline_name = name;
    return identity;
  }
  identity.pipeline_id = pipeline_id_from_backup_stem(file_stem(member_name));
  return identity;
}

}  // namespace qv::package
