// Everything the sandbox hub remembers: users and tokens, pipelines with their
// agents and entities, discovery databases, node information, scheduler jobs,
// certificates, behaviour switches, the request journal and failure rules.
// One mutex guards it; the server holds it while a handler runs.
#pragma once
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/json.h"
#include "sandbox/database.h"
#include "sandbox/hub_request.h"

namespace qv::sandbox {

struct FailureRule {
  Json rule_json;            // the rule as installed
  std::string method;   // empty: any
  std::string path;     // regex source, searched in the raw path
  std::regex pattern;
  std::optional<std::regex> target_pattern;  // also searched in the raw target (path and query)
  int status = 500;
  Json body;
  std::optional<std::string> raw_body;  // answered as it is, instead of `body`
  bool drop = false;
  std::vector<std::pair<std::string, std::string>> headers;  // answer headers, e.g. Retry-After
  long times = -1;      // answers still to fail; -1 unlimited
  long after = 0;       // matching requests still to let through
};

struct SandboxState {
  std::mutex mutex;

  std::string seed_path;
  Json seed;
  Json agent_catalog = Json::array();  // agents.json beside the seed, when present

  Json users = Json::array();          // {"id", "username", "password", "role", ...}
  std::map<std::string, std::string> tokens;  // token -> user name
  std::string tokens_file;             // where issued tokens are kept, when set
  Json pipelines = Json::array();      // pipeline records (see sandbox_seed.json)
  std::map<std::string, Database> databases;
  Json node_info = Json::object();     // agent tag -> node information
  Json jobs = Json::array();
  long next_job_id = 1;
  Json scheduler_settings = Json::object();
  Json certificates = Json::array();
  Json statements = Json::object();    // CREATE TABLE text -> {pipelineId, schema, table, columns}
  Json new_agents = Json::array();     // agents added but not yet attached to their pipeline
  Json global_config = Json::object(); // section path ("logging/level") -> stored value
  Json smtp = Json::object();
  Json oidc = Json::object();          // {"configuration", "authUrl"}
  Json notifications = Json::array();
  Json settings;                       // behaviour switches

  Json journal = Json::array();
  long journal_sequence = 0;
  std::vector<FailureRule> rules;

  // Loads the seed (and agents.json beside it); clears all state, the
  // journal and the failure rules. Throws qv::Error.
  void load(const std::string& path);
  static Json default_settings();

  // Tokens.
  std::string issue_token(const std::string& user_name);
  // The user name of a token from the Authorization header or the qv-auth
  // cookie; empty when neither holds a known token.
  std::string authenticate(const HubRequest& req) const;
  Json* find_user(const std::string& user_name);
  bool is_super_admin(const std::string& user_name);
  // Secrets are shown to a super administrator who asks for them with
  // include_secrets=true (or includeSecrets=true).
  bool wants_secrets(const HubRequest& req);

  // Lookups; the throwing forms answer 404 with a hub-like message.
  Json* find_pipeline(const std::string& pipeline_id);
  Json& pipeline(const std::string& pipeline_id);
  Json& agent(Json& pipeline, const std::string& agent_id);
  const Database* database_of(const Json& agent) const;
  Database* database_for_update(const Json& agent);

  FailureRule parse_rule(const Json& rule_json) const;
  // The rule that answers this request instead of the hub, or nullptr.
  const FailureRule* take_failure(const HubRequest& req);
  // Adds a journal entry; returns its sequence number for answered().
  long record(const HubRequest& req);
  // Notes the answer's status (0 for a dropped connection) on an entry.
  void answered(long sequence, int status);

  Json dump() const;
};

// Adds the members every pipeline record has ("agents", "entities", "groups",
// "entityStatus", "mappingFunctions"). Handlers never add members to a
// pipeline while iterating one of its lists: adding a key moves them.
void prepare_pipeline(Json& pipeline);
// Item of a pipeline list / single pipeline answer.
Json pipeline_summary(const Json& pipeline);
// An agent as the pipeline configuration shows it; passwords are replaced by
// "<hidden>" unless `with_secrets`.
Json agent_view(const Json& agent, bool with_secrets);
std::string agent_id_of(const Json& agent);

}  // namespace qv::sandbox
