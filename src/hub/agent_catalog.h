// The agent type catalog (agents.json at the installation root): which agent
// types are relational ("SQL") and which are not ("NoSQL"). Three readers share
// the file format but differ in what they accept and how they fail:
//  - the web application's reader accepts `data`, `items` or a top-level list,
//    keeps the category, fails loudly and caches only a successful read;
//  - the template export's and the bootstrapper's readers accept `data` only,
//    store the kind ("RDBMS" -> "SQL", anything else -> "NoSQL"), log a
//    failure and go on with an empty catalog, cached either way.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace qv {

// Lower-cased internalName -> category (web reader) or kind (other readers).
using AgentCatalog = std::map<std::string, std::string>;

// installation_root()/agents.json, unless overridden.
std::string agent_catalog_path();
// Points every reader at another file (nullopt: back to the default) and
// forgets what they cached. Meant for tests.
void set_agent_catalog_path(std::optional<std::string> path);

// --- Web application reader -------------------------------------------------

// "SQL" or "RDBMS" (trimmed, any case) -> "SQL"; other non-empty -> "NoSQL";
// empty -> nullopt.
std::optional<std::string> normalize_agent_category(std::string_view category);
// The catalog of a parsed document: `data`, else `items`, else a top-level list;
// categories upper-cased.
AgentCatalog parse_web_agent_catalog(const Json& document);
// Reads the file; throws qv::Error("Failed to load agents catalog: <cause>").
AgentCatalog read_web_agent_catalog(const std::string& path);
// The default file, cached after the first successful read.
AgentCatalog load_agent_type_catalog();

// --- Template export and bootstrapper readers --------------------------------

// The catalog of a parsed document: `data` only; values "SQL" or "NoSQL".
AgentCatalog parse_kind_agent_catalog(const Json& document);
// Reads the file: missing -> empty; unreadable -> `failure_message` + ": " +
// cause logged with the cause, empty.
AgentCatalog read_kind_agent_catalog(const std::string& path, std::string_view failure_message);
// Cached for the life of the process (failures included).
AgentCatalog export_agent_catalog();
AgentCatalog bootstrapper_agent_catalog();
// Kind of an agent tag; "SQL" for an empty or unknown tag.
std::string export_agent_kind(std::string_view agent_tag);
std::string bootstrapper_agent_kind(std::string_view agent_tag);

}  // namespace qv
