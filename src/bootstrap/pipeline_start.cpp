/*
 * Finishes a pipeline whose entities already exist. Each listed entity's synchronisation is
 * started with a snapshot, using the snapshotWriteMethod its tables-list entry names, or UPSERT.
 * The tables-list's transactions-audit block, if there is one, is handed to the audit client. Both
 * steps read the tables-list YAML separately: an unreadable file makes every entity use UPSERT and
 * turns the audit step into a warning. Entities start one at a time, with a pause of
 * entity_start_timeout after each successful start.
 */
#include "bootstrap/pipeline_start.h"

#include <fmt/format.h>

#include "bootstrap/config_values.h"
#include "bootstrap/readiness.h"
#include "config/config_loader.h"
#include "hub/entities_api.h"
#include "hub/sync_api.h"
#include "hub/transactions_audit_client.h"
#include "log/log.h"

namespace qv {
namespace {

// The tables-list document, or null when it cannot be read.
Json table_list_document(const BootstrapRun& run) {
  const YamlFileRead read = read_yaml_file(run.settings.table_list_yaml);
  // A null document makes snapshot_write_method return UPSERT for every entity.
  if (read.problem) return nullptr;
  return read.document;
}

struct ListedEntity {
  std::string id;
  std::string name;
};

std::vector<ListedEntity> listed_entities(const Json& answer) {
  std::vector<ListedEntity> out;
  for (const auto& item : answer) {
    // Items without an entity object, or whose entity lacks an id or a name, are skipped without a
    // log line.
    if (!item.is_object() || !item.contains("entity") || !item["entity"].is_object()) continue;
    const Json& e = item["entity"];
    if (!e.contains("entityId") || !e.contains("entityName")) continue;
    out.push_back({config_text(e["entityId"]), config_text(e["entityName"])});
  }
  return out;
}

}  // namespace

std::string snapshot_write_method(const Json& document, const std::string& entity_name) {
  // The name splits at its first dot: "sales.orders" looks up sales -> tables -> custom -> orders,
  // and "a.b.c" looks up table "b.c" under schema "a"; a name without a dot gets UPSERT.
  const auto dot = entity_name.find('.');
  if (dot == std::string::npos || !document.is_object()) return "UPSERT";
  const Json custom = config_map(config_map(config_map(document, entity_name.substr(0, dot).c_str()), "tables"),
                                 "custom");
  const std::string method = config_text(config_map(custom, entity_name.substr(dot + 1).c_str()),
                                         "snapshotWriteMethod");
  return method.empty() ? "UPSERT" : method;
}

int start_entity_syncs(const BootstrapRun& run, const std::string& pipeline_id, const std::string& token) {
  const HubSession hub = run.hub(token);
  const Json answer = get_pipeline_entities(hub, pipeline_id);
  // A non-array or empty answer is logged and returns zero failures, the same result as every
  // entity starting.
  if (!answer.is_array() || answer.empty()) {
    log_warning("Unexpected response when fetching entities: " + to_json_text(answer));
    return 0;
  }
  print_line("Retrieved the following entities: " + to_json_text(answer));
  const Json document = table_list_document(run);
  int failed = 0;
  // The pause follows only a successful start; after a failed entity is counted, the next one is
  // tried at once.
  for (const auto& entity : listed_entities(answer)) {
    const std::string method = snapshot_write_method(document, entity.name);
    if (method != "UPSERT")
      log_info(fmt::format("Using snapshotWriteMethod '{}' for entity {}", method, entity.name));
    try {
      const Json started = start_entity_sync_with_snapshot(hub, pipeline_id, entity.id, method);
      print_line(fmt::format("Started sync for entity: {} (ID: {})", entity.name, entity.id));
      print_line("Response: " + to_json_text(started));
      pause_for(run.settings.entity_start_timeout);
    } catch (const std::exception& e) {
      ++failed;
      print_line(fmt::format("Error starting sync for entity {} (ID: {}): {}", entity.name, entity.id, e.what()));
      log_failure("Failed to start sync for entity " + entity.name);
    }
  }
  return failed;
}

Json audit_holder(const Json& document) {
  if (!document.is_object()) return nullptr;
  if (document.contains("transactionsAudit")) return document;
  // Only one level below the root is searched, and the first match in the document's iteration
  // order wins.
  for (const auto& [key, value] : document.items())
    if (value.is_object() && value.contains("transactionsAudit")) return value;
  return nullptr;
}

void apply_audit_settings(const BootstrapRun& run, const std::string& pipeline_id, const std::string& token) {
  try {
    const YamlFileRead read = read_yaml_file(run.settings.table_list_yaml);
    // A read problem is raised here so that the catch below reports it as a warning, like any
    // other failure.
    if (read.problem) throw Error(*read.problem);
    const Json holder = audit_holder(read.document);
    // With no audit block the function returns without any log line.
    if (holder.is_null()) return;
    log_info("Transactions audit configuration found in YAML, applying...");
    TransactionsAuditClient(run.client).configure_from_yaml(pipeline_id, token, holder);
  } catch (const std::exception& e) {
    log_warning(std::string("Could not process transactions audit configuration from YAML: ") + e.what());
  }
}

}  // namespace qv
