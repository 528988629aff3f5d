/*
 * Creates entities for chosen source tables. It reads the pipeline's agents, lets their
 * classification settle both kinds, discovers the source schema and keeps the requested tables. It
 * then runs the engine with a whitelist of just those tables. run_create_entities_for_tables turns
 * every exception into a failed outcome whose last log line is the error. judge counts a finished
 * run as a success only when its failed count is empty or zero. bulk_create_answer fills kinds and
 * flags from the request and the session before the run, and wraps the outcome as an API message.
 */
#include "app/bulk_create.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "app/api_requests.h"
#include "app/entity_runs.h"
#include "app/source_discovery.h"
#include "core/secrets.h"
#include "core/text.h"
#include "hub/discovery_api.h"
#include "hub/hub_operations.h"
#include "log/log.h"

namespace qv {
namespace {


// A failure of the creation that is reported in the answer.
struct BulkCreateFailure : Error {
  using Error::Error;
};

// The hub's own message of a failed call: exceptionMessage, else message, of
// an answer body that is a JSON map.
std::optional<std::string> hub_message(const std::exception& e) {
  // This points into the exception's own body field. Any other exception type leaves it null, and
  // no message is returned.
  const std::string* body = nullptr;
  if (auto* v = dynamic_cast<const VantorRequestError*>(&e)) body = &v->body;
  if (auto* h = dynamic_cast<const HttpError*>(&e)) body = &h->body;
  if (!body || body->empty()) return std::nullopt;
  // A body that does not parse is ignored, so building an error detail never throws a second time.
  Json parsed;
  try {
    parsed = parse_json(*body);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!parsed.is_object()) return std::nullopt;
  // exceptionMessage is tried before message, and a null value is passed over. A non-string value
  // is returned as its JSON text.
  for (const char* key : {"exceptionMessage", "message"})
    if (auto it = parsed.find(key); it != parsed.end() && !it->is_null() && !(it->is_string() && it->empty()))
      return it->is_string() ? it->get<std::string>() : to_json_text(*it);
  return std::nullopt;
}

// The exception text comes first, then the hub message: what() "request failed" and message
// "Denied" give "request failed: Denied".
std::string error_detail(const std::exception& e) {
  std::string detail = e.what();
  if (auto message = hub_message(e)) detail += ": " + *message;
  return detail;
}

// Python-style quoting of one text, as the messages show names.
std::string quoted_text(const std::string& text) {
  // Double quotes are used only when the text has a single quote and no double quote. So it's
  // becomes "it's", while a"b becomes 'a"b'.
  const char quote = text.find('\'') != std::string::npos && text.find('"') == std::string::npos ? '"' : '\'';
  std::string out(1, quote);
  for (char c : text) {
    // A backslash goes before each backslash and each chosen quote. Newline, CR and tab are then
    // written as escapes, not raw.
    if (c == '\\' || c == quote) out += '\\';
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  return out + quote;
}

struct PipelineAgents {
  std::string source_id, target_id;
};

// The first SOURCE and TARGET agents and their IDs; the kinds become those of
// their classification.
PipelineAgents pipeline_agents(const EngineSettings& settings, const std::string& pipeline_id,
                               std::string& source_type, std::string& target_type) {
  // One read of the agents feeds both the kind inference and the agent lookup below.
  const Json agents = read_pipeline_agents(settings.hub, pipeline_id);
  auto [inferred_source, inferred_target] = infer_schema_types_from_agents_list(agents);
  // adopt sets the kind and adds the log line when the inferred kind differs from the given one.
  // The assignments below then set both kinds whatever adopt did, so a kind passed in by the
  // caller only shapes that message.
  auto adopt = [](const char* side, std::string& kind, const std::optional<std::string>& inferred) {
    if (!inferred || *inferred == kind) return;
    log_info(fmt::format("Overriding provided {} '{}' with inferred '{}' based on pipeline agents", side, kind,
                         *inferred));
    kind = *inferred;
  };
  adopt("source_type", source_type, inferred_source);
  adopt("target_type", target_type, inferred_target);
  // The agents decide; a side they do not classify is "SQL".
  source_type = inferred_source.value_or("SQL");
  target_type = inferred_target.value_or("SQL");

  const Json source = first_agent_of_type(agents, "SOURCE");
  const Json target = first_agent_of_type(agents, "TARGET");
  // A missing agent shows as "None" and a found one through masked_json_text, so the message tells
  // which side is absent.
  auto shown = [](const Json& agent) { return agent.is_null() ? std::string("None") : masked_json_text(agent); };
  if (source.is_null() || target.is_null())
    throw BulkCreateFailure(fmt::format("Could not find required agents. Source ({}): {}, Target ({}): {}",
                                        source_type, shown(source), target_type, shown(target)));
  PipelineAgents ids{agent_id_of(source), agent_id_of(target)};
  // An agent that is found but has no ID still fails, before any discovery call is made.
  if (ids.source_id.empty() || ids.target_id.empty()) throw BulkCreateFailure("Source/target agents are missing IDs");
  return ids;
}

// Discovery of the source schema, kept to the requested tables.
Json selected_tables(const EngineSettings& settings, const std::string& pipeline_id, const std::string& agent_id,
                     const std::string& source_schema, const std::vector<std::string>& table_names) {
  // Discovery runs against the source agent. A non-array answer is reported with its raw JSON
  // text.
  const Json discovered = get_agent_tables(settings.hub, pipeline_id, agent_id, source_schema);
  if (!discovered.is_array())
    throw BulkCreateFailure("Unexpected tables payload for " + quoted_text(source_schema) + ": " +
                            to_json_text(discovered));
  Json kept = matching_tables(discovered, table_names);
  if (kept.empty()) {
    // A sorted copy is used so the message lists the selection in a stable order, whatever order
    // the request gave.
    std::vector<std::string> sorted = table_names;
    std::sort(sorted.begin(), sorted.end());
    throw BulkCreateFailure("No matching tables found in discovery for schema " + quoted_text(source_schema) +
                            " and selection " + quoted_list_text(sorted));
  }
  return kept;
}

// Logs and an object result are carried over. An engine failure is returned at once with its error
// as the last log line. Otherwise only the failed count decides success.
BulkCreateOutcome judge(const EngineResult& engine) {
  BulkCreateOutcome out;
  out.logs = engine.logs;
  if (engine.result.is_object()) out.result = engine.result;
  if (!engine.success) {
    // The engine ended early (a failure it did not skip).
    const std::string detail = engine.error.value_or("Bulk entity creation failed");
    out.logs.push_back("ERROR: " + detail);
    out.error = detail;
    return out;
  }
  const Json failed = out.result.value("failed", Json());
  // No failures means failed is missing, null, numeric zero, or an empty array or object. For
  // example, failed 2 with total 10 gives "Some entities failed: 2 out of 10".
  const bool none_failed = failed.is_null() || (failed.is_number() && failed.get<double>() == 0) ||
                           ((failed.is_array() || failed.is_object() || failed.is_string()) && failed.empty());
  out.success = none_failed;
  if (!none_failed) {
    auto text = [](const Json& v) { return v.is_string() ? v.get<std::string>() : to_json_text(v); };
    out.error = "Some entities failed: " + text(failed) + " out of " + text(out.result.value("total", Json()));
  }
  return out;
}

}  // namespace

// For ("src", "dst", ["a"]) this gives {"schemas": {"src": {"target": "dst", "tables":
// {"whitelist": ["a"]}}}}.
Json selection_document(const std::string& source_schema, const std::string& target_schema,
                        const std::vector<std::string>& tables) {
  // The nested layout keeps any schema name (even "schemas" or "groups") a
  // section name.
  Json section = Json::object();
  section["target"] = target_schema;
  section["tables"] = Json{{"whitelist", tables}};
  Json schemas = Json::object();
  schemas[source_schema] = std::move(section);
  return Json{{"schemas", std::move(schemas)}};
}

// Case is folded on both sides, so a request for "Orders" keeps a discovered "ORDERS". Entries
// with no readable name are dropped, and a non-array discovery gives an empty array. Repeats in
// the request add nothing.
Json matching_tables(const Json& discovered, const std::vector<std::string>& requested) {
  std::set<std::string> wanted;
  for (const auto& name : requested) wanted.insert(to_lower(name));
  Json kept = Json::array();
  if (!discovered.is_array()) return kept;
  for (const auto& entry : discovered) {
    std::string name = listed_table_name(entry);
    if (!name.empty() && wanted.count(to_lower(name))) kept.push_back(entry);
  }
  return kept;
}

std::string quoted_list_text(const std::vector<std::string>& items) {
  std::string out = "[";
  // An empty list gives "[]", and ["a", "b"] gives "['a', 'b']".
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + quoted_text(items[i]);
  return out + "]";
}

BulkCreateOutcome run_create_entities_for_tables(EngineSettings settings, const std::string& pipeline_id,
                                                 const std::string& source_schema,
                                                 const std::string& target_schema,
                                                 const std::vector<std::string>& table_names,
                                                 std::string source_type, std::string target_type,
                                                 bool skip_errors, int chunk_size) {
  // Hub calls and the engine run below may throw. The catch turns any exception into a failed
  // outcome, so callers never see one.
  try {
    const PipelineAgents agents = pipeline_agents(settings, pipeline_id, source_type, target_type);
    // The NoSQL check is repeated here because pipeline_agents may have changed target_type from
    // what bulk_create_answer checked.
    if (equals_ci(target_type, "nosql") && settings.create_tables) {
      log_info(fmt::format("Pipeline {} has a NoSQL target ({}) - disabling table creation", escape_control_characters(pipeline_id),
                           target_type));
      settings.create_tables = false;
    }
    const Json kept = selected_tables(settings, pipeline_id, agents.source_id, source_schema, table_names);
    std::vector<std::string> names;
    // names holds the discovered spelling of each table, not the requested one, so the whitelist
    // follows the schema's own case.
    for (const auto& entry : kept) names.push_back(listed_table_name(entry));
    log_info(fmt::format("Bulk creation for {} of {} requested tables of schema {}", names.size(),
                         table_names.size(), escape_control_characters(source_schema)));

    // The engine discovers the schema again and keeps the whitelisted tables;
    // its printed lines are captured for this call only.
    const EngineDocument document{selection_document(source_schema, target_schema, names), std::nullopt};
    EngineResult engine = run_create_entities(settings, pipeline_id, source_schema, target_schema, document,
                                              skip_errors, chunk_size, LogCallback{});
    if (!engine.success) log_error("Bulk create_entities_for_tables execution failed: " + engine.error.value_or(""));
    return judge(engine);
  } catch (const std::exception& e) {
    log_exception("Bulk create_entities_for_tables execution failed", e);
    BulkCreateOutcome out;
    // The same detail becomes both the outcome's error and its only log line.
    const std::string detail = error_detail(e);
    out.logs.push_back("ERROR: " + detail);
    out.error = detail;
    return out;
  }
}

// A request flag is used when it is present. Otherwise the session preference is used, and true
// when the preference is missing as well.
EngineSettings bulk_engine_settings(const AutomatorState& session, const BulkCreateRequest& request) {
  EngineSettings settings;
  const Json prefs = session.preferences();
  settings.hub = session.hub();
  settings.scheduler_token = session.horlo_token();
  settings.enable_scheduling = request.enable_scheduling.value_or(prefs.value("enableScheduling", true));
  settings.create_tables = request.create_tables.value_or(prefs.value("createTables", true));
  return settings;
}

Json bulk_create_answer(const AutomatorState& session, const BulkCreateRequest& request) {
  EngineSettings settings = bulk_engine_settings(session, request);
  std::string source_type = request.source_type;
  std::string target_type = request.target_type;
  // Blank kinds fall back to SQL here. pipeline_agents later replaces both kinds with what the
  // agents show.
  if (source_type.empty()) {
    source_type = "SQL";
    log_info("Using fallback source_type: " + source_type);
  }
  if (target_type.empty()) {
    target_type = "SQL";
    log_info("Using fallback target_type: " + target_type);
  }
  // This is an early NoSQL check on the requested kind; the run checks again after inference.
  if (equals_ci(target_type, "nosql") && settings.create_tables) {
    log_info("Target is NoSQL - disabling table creation");
    settings.create_tables = false;
  }
  BulkCreateOutcome outcome =
      run_create_entities_for_tables(std::move(settings), request.pipeline_id, request.source_schema,
                                     request.target_schema, request.table_names, source_type, target_type,
                                     request.skip_errors, request.chunk_size);
  // Each engine line is logged with a prefix and is also returned to the caller in the answer.
  for (const auto& line : outcome.logs) log_info("[bulk-create] " + line);
  std::string message = outcome.success ? std::string("Bulk entity creation completed successfully")
                                        : outcome.error.value_or("Bulk entity creation failed");
  return api_message(message, outcome.success, outcome.logs);
}

}  // namespace qv
