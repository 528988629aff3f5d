// The entities configured directly on the agents of the configuration, and
// the check of the agents the hub registered.
#include <map>

#include <fmt/format.h>

#include "bootstrap/agents_setup.h"
#include "bootstrap/bootstrap_error.h"
#include "bootstrap/config_values.h"
#include "core/text.h"
#include "hub/entity_chunks_api.h"
#include "hub/pipelines_api.h"
#include "log/log.h"

namespace qv {
namespace {

// Throws only when the key is absent; a value that is present but null is accepted.
const Json& required(const Json& entity, const char* key, const PreparedAgent& agent) {
  auto it = entity.find(key);
  if (it == entity.end()) throw Error(fmt::format("An entity of agent {} has no '{}'", agent.user_tag, key));
  return *it;
}

// Builds one agent's record: type and entityType are copied as written, agentId comes from the
// prepared agent, and optional maps and lists become empty when missing or of the wrong shape.
Json agent_entry(const Json& entity, const PreparedAgent& agent) {
  return Json{{"type", required(entity, "type", agent)},
              {"entityType", required(entity, "entityType", agent)},
              {"agentId", agent.agent_id},
              {"customProperties", config_map(entity, "customProperties")},
              {"tablesProperties", config_map(entity, "tablesProperties")},
              {"table", config_map(entity, "table")},
              {"columns", config_list(entity, "columns")},
              {"keys", config_list(entity, "keys")}};
}

}  // namespace

// Groups entities from all agents by entityName. The first occurrence of a name creates an entry
// with a fresh uuid4 id, and each later one is appended to that entry's agentEntities. E.g.
// "orders" on the source and on the target yields one entity with two agentEntities. Entries keep
// the order in which their names first appear.
Json merge_configured_entities(const std::vector<PreparedAgent>& agents) {
  Json merged = Json::array();
  std::map<std::string, size_t> by_name;
  for (const auto& agent : agents) {
    for (const auto& entity : config_list(agent.config, "entities")) {
      if (!entity.is_object()) throw Error("An entity of agent " + agent.user_tag + " is not a map");
      // The name goes through config_text, so a numeric name 42 and the text "42" merge.
      const std::string name = config_text(required(entity, "entityName", agent));
      Json entry = agent_entry(entity, agent);
      auto found = by_name.find(name);
      if (found == by_name.end()) {
        // The map stores an index rather than a reference, because push_back may move the elements
        // of merged.
        by_name[name] = merged.size();
        merged.push_back(Json{{"entityId", uuid4()}, {"entityName", name}, {"agentEntities", Json::array()}});
        found = by_name.find(name);
      }
      merged[found->second]["agentEntities"].push_back(std::move(entry));
    }
  }
  return merged;
}

void send_configured_entities(const HubSession& hub, const std::string& pipeline_id,
                              const std::vector<PreparedAgent>& agents) {
  // Every merged entity goes in one request under "entities", even when the list is empty.
  put_pipeline_entities(hub, pipeline_id, Json{{"entities", merge_configured_entities(agents)}});
}

void verify_registered_agents(const HubSession& hub, const std::string& pipeline_id) {
  log_info("Verifying agents are registered in pipeline configuration...");
  const Json config = get_pipeline_config_without_secrets(hub, pipeline_id);
  const Json agents = config_list(config, "agents");
  log_info(fmt::format("Pipeline config shows {} agents registered", agents.size()));
  Json registered = Json::array();
  for (const auto& a : agents) {
    std::string id = config_text(a, "agentId");
    // Falls back to "id" when agentId is missing or empty.
    if (id.empty()) id = config_text(a, "id");
    const std::string type = config_text(a, "agentType");
    log_info(fmt::format("  - Agent: type={}, id={}", type, id));
    registered.push_back(Json{{"agentType", type}, {"agentId", id}});
  }
  // Only the count is checked: two or more agents pass whatever their types.
  if (agents.size() < 2)
    throw BootstrapError(fmt::format("Pipeline has only {} agents registered. Expected 2 (SOURCE and TARGET). "
                                     "Agents: {}",
                                     agents.size(), to_json_text(registered)));
}

}  // namespace qv
