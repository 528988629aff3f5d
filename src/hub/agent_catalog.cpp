/*
 * Loads the agent type catalog from a JSON file and answers whether an agent tag is SQL or NoSQL.
 * One mutex guards the path override and three separate caches. The web cache is filled only after
 * a successful read, while the export and bootstrapper caches store whatever
 * read_kind_agent_catalog returns, including the empty catalog it gives after a failure. Every
 * reader goes through for_each_entry, which keeps only objects with non-empty string internalName
 * and type, keyed by the lower-cased name. set_agent_catalog_path changes the path and empties all
 * three caches together.
 */
#include "hub/agent_catalog.h"

#include <filesystem>
#include <mutex>

#include "core/errors.h"
#include "core/text.h"
#include "log/log.h"

namespace qv {
namespace {

std::mutex g_mu;
std::optional<std::string> g_path_override;
std::optional<AgentCatalog> g_web_cache;
std::optional<AgentCatalog> g_export_cache;
std::optional<AgentCatalog> g_bootstrapper_cache;

const char* kExportFailure = "Failed to load agents.json catalog for type inference";
const char* kBootstrapperFailure = "Failed to load agents.json catalog for type inference in bootstrapper";

// Only a non-empty string counts; a number or null under the key makes the entry unusable.
bool non_empty_text(const Json& entry, const char* key) {
  auto it = entry.find(key);
  return it != entry.end() && it->is_string() && !it->get<std::string>().empty();
}

// Calls fn(lower-cased internalName, category) for every usable entry.
template <typename Fn>
void for_each_entry(const Json& list, Fn fn) {
  if (!list.is_array()) return;
  for (auto& entry : list) {
    if (!entry.is_object() || !non_empty_text(entry, "internalName") || !non_empty_text(entry, "type"))
      continue;
    // With kind_of also lower-casing, lookups ignore case; when two entries differ only in case,
    // the later one overwrites the earlier.
    fn(to_lower(entry["internalName"].get<std::string>()), entry["type"].get<std::string>());
  }
}

Json read_json_file(const std::string& path) {
  std::string text = read_file(path);
  try {
    return parse_json(text);
  } catch (const JsonParseError& e) {
    // A parse error is rethrown as Error with the same text, so callers catch one type; whatever
    // read_file throws passes through unchanged.
    throw Error(std::string(e.what()));
  }
}

std::string kind_of(const AgentCatalog& catalog, std::string_view tag) {
  // An empty tag and a tag missing from the catalog both count as SQL.
  if (tag.empty()) return "SQL";
  auto it = catalog.find(to_lower(tag));
  return it == catalog.end() ? "SQL" : it->second;
}

}  // namespace

std::string agent_catalog_path() {
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_path_override) return *g_path_override;
  return (std::filesystem::path(installation_root()) / "agents.json").string();
}

void set_agent_catalog_path(std::optional<std::string> path) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_path_override = std::move(path);
  g_web_cache.reset();
  g_export_cache.reset();
  g_bootstrapper_cache.reset();
}

std::optional<std::string> normalize_agent_category(std::string_view category) {
  // Trims and upper-cases first, so " rdbms " gives SQL and "mongo" gives NoSQL; only a blank
  // input gives nullopt.
  std::string c = to_upper(trim(category));
  if (c.empty()) return std::nullopt;
  if (c == "SQL" || c == "RDBMS") return "SQL";
  return "NoSQL";
}

AgentCatalog parse_web_agent_catalog(const Json& document) {
  const Json* list = nullptr;
  if (document.is_array()) {
    list = &document;
  } else if (document.is_object()) {
    auto data = document.find("data");
    auto items = document.find("items");
    // data is used only when it is a non-empty array; an empty data array falls back to items, and
    // a document with neither gives an empty catalog.
    if (data != document.end() && data->is_array() && !data->empty())
      list = &*data;
    else if (items != document.end() && items->is_array())
      list = &*items;
  }
  AgentCatalog catalog;
  if (list) for_each_entry(*list, [&](std::string name, const std::string& type) { catalog[name] = to_upper(type); });
  return catalog;
}

AgentCatalog read_web_agent_catalog(const std::string& path) {
  try {
    return parse_web_agent_catalog(read_json_file(path));
  } catch (const std::exception& e) {
    throw Error(std::string("Failed to load agents catalog: ") + e.what());
  }
}

AgentCatalog load_agent_type_catalog() {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    // The lock is released while the file is read, so two first callers may both read it; the
    // first to store wins, and a failed read throws without storing anything.
    if (g_web_cache) return *g_web_cache;
  }
  AgentCatalog catalog = read_web_agent_catalog(agent_catalog_path());
  std::lock_guard<std::mutex> lock(g_mu);
  if (!g_web_cache) g_web_cache = std::move(catalog);
  return *g_web_cache;
}

AgentCatalog parse_kind_agent_catalog(const Json& document) {
  AgentCatalog catalog;
  if (!document.is_object()) return catalog;
  auto data = document.find("data");
  if (data == document.end()) return catalog;
  for_each_entry(*data, [&](std::string name, const std::string& type) {
    // Only a type that trims and upper-cases to RDBMS is stored as SQL; every other value, "SQL"
    // included, is stored as NoSQL.
    catalog[name] = to_upper(trim(type)) == "RDBMS" ? "SQL" : "NoSQL";
  });
  return catalog;
}

AgentCatalog read_kind_agent_catalog(const std::string& path, std::string_view failure_message) {
  std::error_code ec;
  // A missing file is not logged and yields an empty catalog, which the caching caller keeps.
  if (!std::filesystem::exists(path, ec)) return {};
  try {
    return parse_kind_agent_catalog(read_json_file(path));
  } catch (const std::exception& e) {
    log_exception(std::string(failure_message) + ": " + e.what(), e);
    return {};
  }
}

static AgentCatalog cached_kind_catalog(std::optional<AgentCatalog>& cache, const char* failure) {
  // The path is read before taking the lock, because agent_catalog_path locks g_mu itself and
  // std::mutex cannot be locked twice by one thread.
  std::string path = agent_catalog_path();
  {
    std::lock_guard<std::mutex> lock(g_mu);
    if (cache) return *cache;
  }
  AgentCatalog catalog = read_kind_agent_catalog(path, failure);
  std::lock_guard<std::mutex> lock(g_mu);
  // Concurrent first callers may each read the file, but only the first result is kept; an empty
  // result from a failure is kept too, so later changes to the file go unseen until
  // set_agent_catalog_path resets the caches.
  if (!cache) cache = std::move(catalog);
  return *cache;
}

AgentCatalog export_agent_catalog() { return cached_kind_catalog(g_export_cache, kExportFailure); }
AgentCatalog bootstrapper_agent_catalog() {
  return cached_kind_catalog(g_bootstrapper_cache, kBootstrapperFailure);
}

std::string export_agent_kind(std::string_view agent_tag) { return kind_of(export_agent_catalog(), agent_tag); }
std::string bootstrapper_agent_kind(std::string_view agent_tag) {
  return kind_of(bootstrapper_agent_catalog(), agent_tag);
}

}  // namespace qv
