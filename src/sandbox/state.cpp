/*
 * Holds the sandbox hub's in-memory state and the helpers its handlers use. load() rebuilds the
 * state from a seed JSON file. It keeps tokens whose users still exist and merges in a saved
 * tokens file and the seeded fixed tokens; issue_token() adds tokens and rewrites that file. For a
 * request, authenticate() finds the user, take_failure() decides whether an installed failure rule
 * answers instead, and record() and answered() log the request and later its status in a bounded
 * journal. The view helpers shape pipeline and agent records for answers and hide credential
 * secrets unless a super administrator asks for them.
 */
#include "sandbox/state.h"

#include <filesystem>

#include "core/errors.h"
#include "core/private_file.h"
#include "core/text.h"
#include "log/log.h"

namespace qv::sandbox {
namespace {

// Checks only the UTF-8 byte structure: each lead byte sets how many continuation bytes follow,
// and each of those must have the form 10xxxxxx.
bool valid_utf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Counts continuation bytes from the lead byte's high bits: 0xxxxxxx gives 0, 110xxxxx gives
    // 1, 1110xxxx gives 2, 11110xxx gives 3; anything else, such as a stray continuation byte,
    // gives -1.
    int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
    // Rejects a sequence cut off by the end of the text; for example, "\xC3" alone has i + 1 >= 1.
    // The added (extra == 0) keeps a plain ASCII byte from ever failing this test.
    if (extra < 0 || i + static_cast<size_t>(extra) >= s.size() + (extra == 0)) return false;
    for (int k = 1; k <= extra; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += static_cast<size_t>(extra) + 1;
  }
  return true;
}

// Turns the query pairs into a JSON object; a name seen once maps to its value, and a repeated
// name turns into an array of its values in order, e.g. a=1&a=2 gives {"a": ["1", "2"]}.
Json query_map(const HubRequest& req) {
  Json out = Json::object();
  for (const auto& [k, v] : req.query) {
    if (!out.contains(k)) {
      out[k] = v;
    } else {
      // On the second occurrence the single value is wrapped in an array first, so later
      // occurrences can simply be appended.
      if (!out[k].is_array()) out[k] = Json::array({out[k]});
      out[k].push_back(v);
    }
  }
  return out;
}

// Matches case-insensitively anywhere in the name, so "dbPassword" and "clientSecret" both count.
bool is_secret_key(const std::string& key) {
  std::string k = to_lower(key);
  return k.find("password") != std::string::npos || k.find("secret") != std::string::npos;
}

// Masks only the top-level members of an object; non-string values and empty strings are left as
// they are, and anything that is not an object is returned unchanged.
Json mask_secrets(Json map) {
  if (!map.is_object()) return map;
  for (auto& [k, v] : map.items())
    if (is_secret_key(k) && v.is_string() && !v.get<std::string>().empty()) v = "<hidden>";
  return map;
}

}  // namespace

Json SandboxState::default_settings() {
  return {
      // Scheduler list answers: "items" ({"items", "total"}), "list" or "data".
      {"jobsListForm", "items"},
      // Schema discovery items: "schema", "schemaName", "name" (maps) or "text".
      {"schemasItemForm", "schema"},
      // Schema discovery container: "schemas", "items" or "list".
      {"schemasListForm", "schemas"},
      // An entity whose name is already stored: "replace" (keeps the stored id)
      // or "reject" (409).
      {"entityNameConflict", "replace"},
      // After a password change the user still has to change it.
      {"passwordChangeKeepsRequired", false},
      // Journal entries kept; the oldest are dropped beyond this.
      {"journalLimit", 50000},
  };
}

// Users are assigned before the tokens are filtered, because find_user() checks each surviving
// token against the new user list. If the seed is not valid JSON, the throw happens before any
// member changes. journal_sequence is not reset, so sequence numbers keep rising across reloads.
void SandboxState::load(const std::string& path) {
  Json doc;
  try {
    doc = parse_json(read_file(path));
  } catch (const JsonParseError& e) {
    throw Error("Sandbox seed " + path + " is not valid JSON: " + e.what());
  }
  seed_path = path;
  seed = doc;
  agent_catalog = Json::array();
  auto catalog_path = std::filesystem::path(path).parent_path() / "agents.json";
  if (std::filesystem::exists(catalog_path)) {
    try {
      agent_catalog = parse_json(read_file(catalog_path.string()));
    } catch (const std::exception& e) {
      log_warning("Sandbox: cannot read " + catalog_path.string() + ": " + e.what());
    }
  }

  users = doc.value("users", Json::array());
  // Tokens issued before a reload stay valid while their user exists.
  std::map<std::string, std::string> previous_tokens;
  // Swapping empties the live map so that only tokens whose users still exist are carried over.
  previous_tokens.swap(tokens);
  for (const auto& [token, user] : previous_tokens)
    if (find_user(user)) tokens[token] = user;
  // A token from the saved file is kept only when its value is a string naming a current user; an
  // unreadable file only logs a warning.
  if (!tokens_file.empty() && std::filesystem::exists(tokens_file)) {
    try {
      const Json saved = parse_json(read_file(tokens_file));
      for (const auto& [token, user] : saved.items())
        if (user.is_string() && find_user(user.get<std::string>())) tokens[token] = user.get<std::string>();
    } catch (const std::exception& e) {
      log_warning("Sandbox: cannot read the tokens file " + tokens_file + ": " + e.what());
    }
  }
  // Fixed tokens are applied last, so they override an earlier token of the same value.
  const Json fixed_tokens = doc.value("fixedTokens", Json::object());
  for (const auto& [token, user] : fixed_tokens.items())
    tokens[token] = user.get<std::string>();
  pipelines = doc.value("pipelines", Json::array());
  // Seeded pipelines get default flags here, and prepare_pipeline() then adds any missing list and
  // map members.
  for (auto& p : pipelines) {
    if (!p.contains("agents")) p["agents"] = Json::array();
    if (!p.contains("entities")) p["entities"] = Json::array();
    if (!p.contains("isInMaintenanceMode")) p["isInMaintenanceMode"] = false;
    if (!p.contains("configurationCompleted")) p["configurationCompleted"] = true;
    prepare_pipeline(p);
  }
  databases.clear();
  const Json database_seeds = doc.value("databases", Json::object());
  for (const auto& [name, db] : database_seeds.items())
    databases[name] = parse_database(db);
  node_info = doc.value("nodeInfo", Json::object());
  jobs = doc.value("jobs", Json::array());
  // The next job id follows the highest integer id in the seed; ids 3 and 7 give 8, and no jobs
  // give 1.
  next_job_id = 1;
  for (const auto& j : jobs)
    if (j.contains("id") && j["id"].is_number_integer())
      next_job_id = std::max(next_job_id, j["id"].get<long>() + 1);
  scheduler_settings = doc.value("schedulerSettings", Json::object());
  certificates = Json::array();
  statements = Json::object();
  new_agents = Json::array();
  global_config = doc.value("globalConfig", Json::object());
  smtp = doc.value("smtp", Json::object());
  oidc = doc.value("oidc", Json::object());
  notifications = doc.value("notifications", Json::array());
  // Seeded settings are laid over the defaults one key at a time, so any switch the seed leaves
  // out keeps its default.
  settings = default_settings();
  const Json seeded_settings = doc.value("settings", Json::object());
  for (const auto& [k, v] : seeded_settings.items()) settings[k] = v;
  journal = Json::array();
  rules.clear();

  // Agent tags must be catalog names so that clients classify them.
  Json entries = agent_catalog;
  // The catalog may be a bare array or an object holding its list under "data" or "items".
  if (entries.is_object()) entries = entries.value("data", entries.value("items", Json::array()));
  if (entries.is_array()) {
    std::vector<std::string> known;
    for (const auto& e : entries)
      if (e.is_object() && e.contains("internalName") && e["internalName"].is_string())
        known.push_back(to_lower(e["internalName"].get<std::string>()));
    // The check runs only when the catalog names at least one agent; an unknown tag is only
    // logged.
    if (!known.empty())
      for (const auto& p : pipelines)
        for (const auto& a : p["agents"]) {
          std::string tag = to_lower(a.value("agentTag", std::string()));
          if (std::find(known.begin(), known.end(), tag) == known.end())
            log_warning("Sandbox: agent tag '" + tag + "' is not in agents.json");
        }
  }
}

std::string SandboxState::issue_token(const std::string& user_name) {
  // The token is two random hex UUIDs joined together.
  std::string token = uuid4_hex() + uuid4_hex();
  tokens[token] = user_name;
  // The whole token map is rewritten on each issue; if the write fails, only a warning is logged
  // and the token is still returned.
  if (!tokens_file.empty()) {
    Json saved = Json::object();
    for (const auto& [t, u] : tokens) saved[t] = u;
    try {
      write_owner_only_file(tokens_file, to_json_pretty(saved));  // the tokens are credentials
    } catch (const std::exception& e) {
      log_warning("Sandbox: cannot write the tokens file " + tokens_file + ": " + e.what());
    }
  }
  return token;
}

std::string SandboxState::authenticate(const HubRequest& req) const {
  std::string auth = req.header("authorization");
  // The prefix is matched case-insensitively and its 7 characters are skipped; an unknown bearer
  // token falls through to the cookie.
  if (starts_with_ci(auth, "Bearer ")) {
    auto it = tokens.find(trim(auth.substr(7)));
    if (it != tokens.end()) return it->second;
  }
  auto cookie = req.cookies.find("qv-auth");
  if (cookie != req.cookies.end()) {
    auto it = tokens.find(cookie->second);
    if (it != tokens.end()) return it->second;
  }
  return {};
}

// Linear search by "username"; returns a pointer into `users`, or nullptr when no user has that
// name.
Json* SandboxState::find_user(const std::string& user_name) {
  for (auto& u : users)
    if (u.value("username", std::string()) == user_name) return &u;
  return nullptr;
}

bool SandboxState::is_super_admin(const std::string& user_name) {
  Json* u = find_user(user_name);
  return u && u->value("role", std::string()) == "SUPER_ADMIN";
}

bool SandboxState::wants_secrets(const HubRequest& req) {
  // Either query flag is enough, but only a user whose role is "SUPER_ADMIN" gets the secrets.
  return (req.query_flag("include_secrets") || req.query_flag("includeSecrets")) && is_super_admin(req.user);
}

Json* SandboxState::find_pipeline(const std::string& pipeline_id) {
  for (auto& p : pipelines)
    if (p.value("pipelineId", std::string()) == pipeline_id) return &p;
  return nullptr;
}

Json& SandboxState::pipeline(const std::string& pipeline_id) {
  Json* p = find_pipeline(pipeline_id);
  if (!p) throw HubError(404, "Pipeline with id " + pipeline_id + " not found");
  return *p;
}

std::string agent_id_of(const Json& agent) { return agent.value("agentId", std::string()); }

Json& SandboxState::agent(Json& pipeline, const std::string& agent_id) {
  for (auto& a : pipeline["agents"])
    if (agent_id_of(a) == agent_id) return a;
  throw HubError(404, "Agent with id " + agent_id + " not found in pipeline " +
                          pipeline.value("pipelineId", std::string()));
}

const Database* SandboxState::database_of(const Json& agent) const {
  auto it = databases.find(agent.value("database", std::string()));
  return it == databases.end() ? nullptr : &it->second;
}

// Unlike database_of(), this creates an empty Database under the agent's name when none exists
// yet; it returns nullptr only when the agent names no database.
Database* SandboxState::database_for_update(const Json& agent) {
  std::string name = agent.value("database", std::string());
  if (name.empty()) return nullptr;
  return &databases[name];
}

FailureRule SandboxState::parse_rule(const Json& rule_json) const {
  // Any invalid part of the rule is reported as a 400, so a bad rule is rejected rather than
  // installed.
  if (!rule_json.is_object()) throw HubError(400, "A failure rule is a JSON object");
  FailureRule r;
  r.rule_json = rule_json;
  r.method = to_upper(rule_json.value("method", std::string()));
  // With no path, ".*" matches every request.
  r.path = rule_json.value("path", std::string(".*"));
  try {
    r.pattern = std::regex(r.path);
  } catch (const std::regex_error& e) {
    throw HubError(400, "Invalid path pattern '" + r.path + "': " + e.what());
  }
  if (rule_json.contains("target")) {
    // A target that is not a string becomes an empty pattern, which matches every target.
    const std::string target = rule_json["target"].is_string() ? rule_json["target"].get<std::string>() : "";
    try {
      r.target_pattern = std::regex(target);
    } catch (const std::regex_error& e) {
      throw HubError(400, "Invalid target pattern '" + target + "': " + e.what());
    }
  }
  r.status = rule_json.value("status", 500);
  // Without a body, the answer is a hub-like error object.
  r.body = rule_json.contains("body") ? rule_json["body"] : Json{{"exceptionMessage", "Injected failure"}};
  if (rule_json.contains("rawBody")) {
    if (!rule_json["rawBody"].is_string()) throw HubError(400, "rawBody is the answer's text");
    r.raw_body = rule_json["rawBody"].get<std::string>();
  }
  r.drop = rule_json.value("drop", false);
  if (rule_json.contains("headers")) {
    if (!rule_json["headers"].is_object()) throw HubError(400, "headers is a map of header names to texts");
    for (const auto& [name, value] : rule_json["headers"].items())
      r.headers.emplace_back(name, value.is_string() ? value.get<std::string>() : value.dump());
  }
  // -1 means the rule fails every match; 0 lets every request through.
  r.times = rule_json.value("times", -1L);
  r.after = rule_json.value("after", 0L);
  return r;
}

const FailureRule* SandboxState::take_failure(const HubRequest& req) {
  // Rules are checked in installation order and the first match wins. Its counters are updated in
  // place, so the rule's state persists across requests.
  for (auto& r : rules) {
    if (!r.method.empty() && r.method != req.method) continue;
    if (!std::regex_search(req.raw_path, r.pattern)) continue;
    if (r.target_pattern && !std::regex_search(req.target, *r.target_pattern)) continue;
    if (r.times == 0) continue;
    // For example, with after=2 and times=1, the first two matching requests pass through, the
    // third is failed, and the rule then stays inert.
    if (r.after > 0) {
      --r.after;
      continue;
    }
    if (r.times > 0) --r.times;
    return &r;
  }
  return nullptr;
}

long SandboxState::record(const HubRequest& req) {
  // Sequence numbers start at 1, so 0 can never match a real entry.
  long sequence = ++journal_sequence;
  Json entry = {{"sequence", sequence},          {"method", req.method},          {"path", req.raw_path},
                {"query", query_map(req)},       {"headers", Json(req.headers)},
                {"body", req.json},              {"cookies", Json(req.cookies)}};
  // A body that is not valid UTF-8 cannot sit in a JSON string, so it is stored as base64 instead.
  if (valid_utf8(req.body))
    entry["rawBody"] = req.body;
  else
    entry["rawBodyBase64"] = base64_encode(req.body);
  journal.push_back(std::move(entry));
  size_t limit = settings.value("journalLimit", 50000);
  // The oldest entries are dropped; with a limit of 3 and 4 entries, the first one is erased.
  if (journal.size() > limit) journal.erase(journal.begin(), journal.begin() + static_cast<long>(journal.size() - limit));
  return sequence;
}

void SandboxState::answered(long sequence, int status) {
  // Searches from the newest entry. Sequences rise along the journal, so once a smaller one is
  // seen the entry is gone (trimmed), and the search stops.
  for (auto it = journal.rbegin(); it != journal.rend(); ++it) {
    long seq = it->value("sequence", 0L);
    if (seq == sequence) {
      (*it)["status"] = status;
      return;
    }
    if (seq < sequence) return;
  }
}

// Databases are summarized as schema names with table counts. Failure rules appear as installed,
// not with their remaining counters.
Json SandboxState::dump() const {
  Json dbs = Json::object();
  for (const auto& [name, db] : databases) {
    Json schemas = Json::array();
    for (const auto& s : db.schemas)
      schemas.push_back({{"name", s.name}, {"tables", s.tables.size()}});
    dbs[name] = {{"schemas", schemas}};
  }
  Json token_list = Json::object();
  for (const auto& [t, u] : tokens) token_list[t] = u;
  return {{"seedPath", seed_path}, {"users", users},         {"tokens", token_list},
          {"pipelines", pipelines}, {"databases", dbs},      {"jobs", jobs},
          {"schedulerSettings", scheduler_settings},           {"certificates", certificates},
          {"newAgents", new_agents},   {"globalConfig", global_config},
          {"smtp", smtp},               {"oidc", oidc},
          {"notifications", notifications},
          {"settings", settings},   {"failureRules", [&] {
             Json list = Json::array();
             for (const auto& r : rules) list.push_back(r.rule_json);
             return list;
           }()}};
}

void prepare_pipeline(Json& p) {
  for (const char* key : {"agents", "entities", "groups"})
    if (!p.contains(key)) p[key] = Json::array();
  for (const char* key : {"entityStatus", "mappingFunctions"})
    if (!p.contains(key)) p[key] = Json::object();
}

Json pipeline_summary(const Json& p) {
  // The pipeline id is given both as "pipelineId" and as "id"; a missing description becomes null.
  Json out = {{"pipelineId", p.value("pipelineId", std::string())},
              {"id", p.value("pipelineId", std::string())},
              {"name", p.value("name", std::string())},
              {"description", p.contains("description") ? p["description"] : Json(nullptr)},
              {"isInMaintenanceMode", p.value("isInMaintenanceMode", false)},
              {"configurationCompleted", p.value("configurationCompleted", true)}};
  return out;
}

Json agent_view(const Json& agent, bool with_secrets) {
  Json out = Json::object();
  for (const auto& [k, v] : agent.items()) {
    // The agent's database link is internal and is left out of the view.
    if (k == "database") continue;
    out[k] = v;
  }
  if (!with_secrets) {
    if (out.contains("hostCredentials")) out["hostCredentials"] = mask_secrets(out["hostCredentials"]);
    if (out.contains("customHostCredentials"))
      out["customHostCredentials"] = mask_secrets(out["customHostCredentials"]);
  }
  return out;
}

}  // namespace qv::sandbox
