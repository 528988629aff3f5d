/*
 * Builds the agent rows of the pipeline dialog and turns hub failures of a certificate upload into
 * an HTTP status and a message. read_facts loads the agent catalog into a map keyed by lower-cased
 * internal name. facts() caches that map under a mutex for each catalog path. agent_type_facts
 * looks a tag up in the cache, and agent_list uses it for every agent of a pipeline config. For a
 * failed upload, hub_failure_status takes the status from the two hub error types and
 * hub_error_words pulls out and shortens the hub's text. describe_certificate_failure combines
 * both with the config lookup result to choose the answer.
 */
#include "app/agent_listing.h"

#include <map>
#include <mutex>

#include "core/errors.h"
#include "core/text.h"
#include "hub/agent_catalog.h"
#include "log/log.h"

namespace qv {
namespace {

using FactsMap = std::map<std::string, AgentTypeFacts>;

// Accepts either a bare array or an object whose "data" (else "items") is an array; anything else
// gives an empty map.
FactsMap read_facts(const std::string& path) {
  FactsMap facts;
  try {
    Json doc = parse_json(read_file(path));
    const Json* list = doc.is_array() ? &doc : nullptr;
    if (!list && doc.is_object())
      for (const char* key : {"data", "items"})
        if (doc.contains(key) && doc[key].is_array()) {
          list = &doc[key];
          break;
        }
    if (!list) return facts;
    for (const auto& item : *list) {
      // Items without a string internalName are skipped rather than failing the whole catalog.
      if (!item.is_object() || !item.contains("internalName") || !item["internalName"].is_string()) continue;
      AgentTypeFacts f;
      // displayName defaults to the internal name, and supportsCertificates stays true unless it
      // is a real boolean.
      f.display_name = item.value("displayName", item["internalName"].get<std::string>());
      if (item.contains("supportsCertificates") && item["supportsCertificates"].is_boolean())
        f.supports_certificates = item["supportsCertificates"].get<bool>();
      // Keys are lower-cased so tags match case-insensitively; a later duplicate overwrites an
      // earlier one.
      facts[to_lower(item["internalName"].get<std::string>())] = f;
    }
  } catch (const std::exception&) {
    // Without the catalog the dialog still lists the agents by their tags.
  }
  // After an exception, any entries read before it are still returned.
  return facts;
}

// The catalog of the current catalog path; a successful read is kept until
// the path changes.
FactsMap facts() {
  static std::mutex mu;
  static std::string read_path;
  static FactsMap cached;
  const std::string path = agent_catalog_path();
  std::lock_guard<std::mutex> lock(mu);
  // An empty result is never kept as final, so a missing or unreadable catalog is read again on
  // every call until a read yields entries.
  if (path != read_path || cached.empty()) {
    cached = read_facts(path);
    read_path = path;
  }
  // Returned by value so callers use the map without holding the lock.
  return cached;
}

Json text_or_null(const Json& agent, const char* key) {
  auto it = agent.find(key);
  if (it == agent.end() || it->is_null()) return nullptr;
  // Non-string values become their JSON text, for example agentId 42 gives "42".
  return it->is_string() ? *it : Json(to_json_text(*it));
}

}  // namespace

const std::vector<std::string>& certificate_types() {
  static const std::vector<std::string> types = {"truststore", "keystore"};
  return types;
}

std::optional<AgentTypeFacts> agent_type_facts(const std::string& agent_tag) {
  const FactsMap all = facts();
  auto it = all.find(to_lower(trim(agent_tag)));
  if (it == all.end()) return std::nullopt;
  return it->second;
}

Json agent_list(const Json& config) {
  Json out = Json::array();
  if (!config.is_object() || !config.contains("agents") || !config["agents"].is_array()) return out;
  for (const auto& a : config["agents"]) {
    if (!a.is_object()) continue;
    Json id = text_or_null(a, "agentId");
    // Falls back to "id" when agentId is absent or null.
    if (id.is_null()) id = text_or_null(a, "id");
    Json tag = text_or_null(a, "agentTag");
    std::optional<AgentTypeFacts> f = tag.is_string() ? agent_type_facts(tag.get<std::string>()) : std::nullopt;
    Json certificate = nullptr;
    if (a.contains("hostCredentials") && a["hostCredentials"].is_object())
      certificate = text_or_null(a["hostCredentials"], "certificateType");
    out.push_back(Json{{"agentId", id},
                       {"role", text_or_null(a, "agentType")},
                       {"agentTag", tag},
                       {"typeName", f ? Json(f->display_name) : Json(nullptr)},
                       {"supportsCertificates", f ? f->supports_certificates : true},
                       {"certificateType", certificate},
                       {"status", text_or_null(a, "status")}});
  }
  return out;
}

std::string hub_error_words(const std::string& body) {
  std::string words;
  try {
    Json parsed = parse_json(body);
    if (parsed.is_object())
      for (const char* key : {"message", "error", "detail"})
        if (parsed.contains(key) && parsed[key].is_string() && !parsed[key].get<std::string>().empty()) {
          words = parsed[key].get<std::string>();
          break;
        }
    // Covers a body that is itself a JSON string.
    if (words.empty() && parsed.is_string()) words = parsed.get<std::string>();
  } catch (const std::exception&) {
    // A body that is not JSON is shown as it is.
    words = body;
  }
  // Trimmed before escaping, so that a closing line feed goes rather than
  // being shown as "\n".
  words = escape_control_characters(trim(words));
  // The limit counts bytes. The loop steps the cut back over UTF-8 continuation bytes (10xxxxxx):
  // if byte 300 is the second byte of a two-byte character starting at 299, the cut becomes 299
  // and "…" follows.
  if (words.size() > 300) {
    size_t cut = 300;
    while (cut > 0 && (static_cast<unsigned char>(words[cut]) & 0xC0) == 0x80) --cut;  // whole characters only
    words = words.substr(0, cut) + "…";
  }
  return words;
}

int hub_failure_status(const std::exception& error) {
  if (auto v = dynamic_cast<const VantorRequestError*>(&error)) return v->status;
  if (auto h = dynamic_cast<const HttpError*>(&error)) return h->status;
  // Any other exception, such as a failed connection, means no answer.
  return 0;
}

CertificateFailure describe_certificate_failure(const std::exception& error, const std::string& pipeline_id,
                                                const std::string& agent_id, AgentLookup lookup) {
  const int status = hub_failure_status(error);
  std::string body;
  if (auto v = dynamic_cast<const VantorRequestError*>(&error)) body = v->body;
  else if (auto h = dynamic_cast<const HttpError*>(&error)) body = h->body;
  const std::string prefix = "Failed to upload certificate: ";
  const std::string hub_words = hub_error_words(body);
  const std::string said = hub_words.empty() ? "" : " (the hub said: " + hub_words + ")";
  // The lookup sets the wording: PipelineMissing blames the pipeline, AgentPresent means the agent
  // exists but the hub had nowhere to put the certificate, and NotLooked or AgentMissing blame the
  // agent.
  if (status == 404) {
    switch (lookup) {
      case AgentLookup::PipelineMissing:
        return {404, prefix + "pipeline " + pipeline_id + " does not exist on this hub" + said};
      case AgentLookup::AgentPresent:
        return {404, prefix + "the hub found no place for this certificate of agent " + agent_id + said};
      default:
        return {404, prefix + "agent " + agent_id + " is not in pipeline " + pipeline_id + said};
    }
  }
  // Both 401 and 403 are answered as 403.
  if (status == 401 || status == 403)
    return {403, prefix + "the hub does not let this login change agent " + agent_id + said};
  // Any other 4xx keeps its status, for example 413 stays 413.
  if (status >= 400 && status < 500)
    return {status, prefix + "the hub refused the certificate" + said};
  // A hub 5xx becomes 502, with the hub's own status kept in the message.
  if (status >= 500) return {502, prefix + "the hub failed while storing it (status " + std::to_string(status) + ")" + said};
  // Status 0 means no answer: the exception's text is shown and any hub words are left out.
  return {502, prefix + "the hub could not be reached (" + std::string(error.what()) + ")"};
}

}  // namespace qv
