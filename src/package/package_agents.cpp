/*
 * Resolves which agents a pipeline document gets and where an agent's certificate sits in the
 * archive. A record's references are matched by type and tag, then by id, against the top-level
 * agents list, and failures become operator-facing error lines. Certificates are searched by exact
 * name, then under the document's first folder, then by a case-insensitive suffix, always skipping
 * archive artefacts.
 */
#include "package/package_agents.h"

#include <set>

#include "core/text.h"
#include "package/field_reading.h"
#include "package/package_members.h"

namespace qv::package {
namespace {

std::string agent_own_id(const Json& agent) {
  const Json& id = first_of(agent, "agentId", "id");
  return id.is_null() ? std::string() : text_of(id);
}

const Json* match_reference(const Json& agents, const std::string& type, const std::string& tag, const Json& id) {
  const Json* loose = nullptr;
  for (const auto& a : agents) {
    if (!a.is_object() || text_member(a, "agentType") != type || text_member(a, "agentTag") != tag) continue;
    // Without an id, the first agent with that type and tag is taken. With an id, an exact id
    // match wins, else the first type and tag match is used.
    if (id.is_null() || agent_own_id(a) == text_of(id)) return &a;
    if (!loose) loose = &a;
  }
  return id.is_null() ? nullptr : loose;
}

}  // namespace

Json resolve_pipeline_agents(const Json& agents_config, const Json& record, const std::string& document_name,
                             std::vector<std::string>& errors) {
  const Json& agents = agents_config["agents"];
  // A non-map record, or one without references, gets the whole top-level list unchanged.
  const Json* refs = record.is_object() ? nonempty_list(record, "agents") : nullptr;
  if (!refs) return agents;
  Json resolved = Json::array();
  std::set<std::pair<std::string, std::string>> taken;
  for (const auto& ref : *refs) {
    std::string type = ref.is_object() ? text_member(ref, "agentType") : "";
    std::string tag = ref.is_object() ? text_member(ref, "agentTag") : "";
    if (type.empty() || tag.empty()) {
      errors.push_back(document_name + ": pipeline agents mapping has an entry without agentType/agentTag; skipping that entry.");
      continue;
    }
    const Json* agent = match_reference(agents, type, tag, member(ref, "agentId"));
    if (!agent) {
      errors.push_back(document_name + ": agents-config.yaml declares agentType='" + type + "', agentTag='" + tag +
                       "' for this pipeline but it is not present in the top-level agents list.");
      continue;
    }
    // A later reference to an already taken type and tag is skipped silently, even when its
    // agentId differs.
    if (taken.insert({type, tag}).second) resolved.push_back(*agent);
  }
  return resolved;
}

const ArchiveMember* find_certificate_member(const std::vector<ArchiveMember>& members,
                                             const std::string& certificate_path, const std::string& document_name) {
  // Leading '.' and '/' characters are stripped in any mix, e.g. "../certs/a.pem" becomes
  // "certs/a.pem". A path made only of them gives null.
  size_t start = certificate_path.find_first_not_of("./");
  std::string name = start == std::string::npos ? "" : certificate_path.substr(start);
  if (name.empty()) return nullptr;
  auto find_exact = [&](const std::string& wanted) -> const ArchiveMember* {
    for (const auto& m : members)
      if (!is_archive_artefact(m.name) && m.name == wanted) return &m;
    return nullptr;
  };
  if (const ArchiveMember* m = find_exact(name)) return m;
  // Example: document "pkg/pipelines/p.yaml" and name "a.pem" try "pkg/a.pem".
  size_t slash = document_name.find('/');
  if (slash != std::string::npos)
    if (const ArchiveMember* m = find_exact(document_name.substr(0, slash) + "/" + name)) return m;
  for (const auto& m : members)
    if (!is_archive_artefact(m.name) && ends_with_ci(m.name, name)) return &m;
  return nullptr;
}

std::string certificate_extension_of(const std::string& certificate_name) {
  std::string base = base_name(certificate_name);
  size_t dot = base.rfind('.');
  // Examples: "cert" and "cert." give "crt", and "a.PEM" gives "pem".
  if (dot == std::string::npos || dot + 1 == base.size()) return "crt";
  return to_lower(base.substr(dot + 1));
}

}  // namespace qv::package
