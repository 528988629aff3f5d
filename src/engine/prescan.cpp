// The driver's first look at the whole document: the groups its table
// entries name and the chains they form, over every schema section (not only
// the one being processed).
#include <fmt/format.h>

#include "core/text.h"
#include "engine/column_shaping.h"
#include "engine/driver_state.h"
#include "engine/pending_steps.h"
#include "log/log.h"

namespace qv {
namespace {

// The `custom` map of a schema section: under `tables`, or, when `tables`
// holds none, directly in the section.
const Json* custom_of(const Json& section) {
  if (!section.is_object()) return nullptr;
  auto tables = section.find("tables");
  if (tables != section.end() && tables->is_object()) {
    auto custom = tables->find("custom");
    if (custom != tables->end()) return custom->is_object() ? &*custom : nullptr;
  }
  auto custom = section.find("custom");
  return custom != section.end() && custom->is_object() ? &*custom : nullptr;
}

// Every schema section: the map under `schemas` when it is non-empty, else
// every map-valued root key.
template <typename Visit>
void for_each_section(const Json& document, Visit visit) {
  if (!document.is_object()) return;
  auto schemas = document.find("schemas");
  if (schemas != document.end() && schemas->is_object() && !schemas->empty()) {
    for (auto it = schemas->begin(); it != schemas->end(); ++it) visit(it.key(), it.value());
    return;
  }
  for (auto it = document.begin(); it != document.end(); ++it)
    if (it.value().is_object()) visit(it.key(), it.value());
}

void note_group(DriverRun& run, const std::string& schema, const std::string& key, const Json& entry) {
  auto it = entry.find("groupId");
  // A group given without a value is the default group, as "_default" is.
  if (it == entry.end() || it->is_null()) return;
  const std::string name = trim(scalar_text(*it));
  if (name == "_default") return;
  if (name.empty()) {
    log_warning(fmt::format("Empty group ID found for table {}.{}", schema, key));
    return;
  }
  for (const auto& known : run.group_names)
    if (known == name) return;
  run.group_names.push_back(name);
}

void note_chain_member(DriverRun& run, const std::string& key, const Json& entry) {
  auto it = entry.find("chainId");
  if (it == entry.end() || it->is_null()) return;
  // An empty chainId forms no chain: the entry is an ordinary one.
  const std::string chain_id = scalar_text(*it);
  if (chain_id.empty()) return;
  for (auto& chain : run.chains)
    if (chain.chain_id == chain_id) {
      chain.members.emplace_back(key, entry);
      return;
    }
  run.chains.push_back(Chain{chain_id, {{key, entry}}});
}

}  // namespace

void prescan_groups_and_chains(DriverRun& run) {
  for_each_section(run.req.configuration, [&run](const std::string& schema, const Json& section) {
    const Json* custom = custom_of(section);
    if (!custom) return;
    for (auto it = custom->begin(); it != custom->end(); ++it) {
      if (!it.value().is_object()) continue;
      note_group(run, schema, it.key(), it.value());
      note_chain_member(run, it.key(), it.value());
    }
  });
}

}  // namespace qv
