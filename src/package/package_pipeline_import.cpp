/*
 * Imports one pipeline document from an opened package into the hub. import_pipeline_document
 * reads the document's exported identity and picks the agents configuration's record for that id.
 * It resolves the agents and creates the pipeline through the configuration-only import. It then
 * uploads the certificates of agents whose credentials were deferred, writes the document to a
 * session folder, and creates entities and compiles functions per schema pair. The pipeline is
 * marked configured only when all of this succeeded; each step appends to the shared error list.
 */
#include "package/package_pipeline_import.h"

#include "config/config_loader.h"
#include "hub/agents_api.h"
#include "hub/pipelines_api.h"
#include "log/log.h"
#include "package/field_reading.h"
#include "package/package_agents.h"
#include "package/package_members.h"
#include "package/package_validation.h"
#include "package/pipeline_config_import.h"

namespace qv::package {
namespace {

std::string import_base_name(const Json& record, const ExportedIdentity& identity) {
  // The name is chosen in this order: the record's pipelineName, then the exported name, then
  // "Imported pipeline {id}", then the fixed default. The configuration-only import may still add
  // a "(restored)" suffix when the name is taken.
  if (has_text(record, "pipelineName")) return text_member(record, "pipelineName");
  if (identity.pipeline_name) return *identity.pipeline_name;
  if (identity.pipeline_id) return "Imported pipeline " + *identity.pipeline_id;
  return "Imported pipeline";
}

void upload_certificates(PipelineDocumentContext& c, const std::string& name, const PipelineConfigImportResult& created,
                         std::vector<std::string>& errors) {
  for (const auto& d : created.deferred) {
    // Deferred records that lack a certificate path, a type or an agent id are skipped without an
    // error line.
    if (d.certificate_path.empty() || d.certificate_type.empty() || d.agent_id.empty()) continue;
    const ArchiveMember* cert = find_certificate_member(c.package.members, d.certificate_path, name);
    if (!cert) {
      errors.push_back(name + ": Certificate file '" + d.certificate_path + "' not found in ZIP for agent " + d.agent_id);
      continue;
    }
    try {
      // The certificate goes up before the credentials, which is why they were held back. If the
      // upload throws, that agent's credentials are not sent at all.
      put_agent_certificate(c.services.hub, created.pipeline_id, d.agent_id, d.certificate_type, cert->bytes,
                            certificate_extension_of(cert->name));
      // Credentials are sent only when at least one of the two objects is non-empty, and the empty
      // side is sent as an empty object.
      bool host = d.host_credentials.is_object() && !d.host_credentials.empty();
      bool custom = d.custom_host_credentials.is_object() && !d.custom_host_credentials.empty();
      if (host || custom)
        put_agent_credentials(c.services.hub, created.pipeline_id, d.agent_id,
                              host ? d.host_credentials : Json::object(), custom ? d.custom_host_credentials : Json::object());
    } catch (const std::exception& e) {
      errors.push_back(name + ": Failed to upload certificate for agent " + d.agent_id + ": " + e.what());
    }
  }
}

// Entities and functions of every schema pair; false when any failed.
bool create_entities_of(PipelineDocumentContext& c, const std::string& name, const std::string& pipeline_id,
                        const std::string& path, std::vector<std::string>& errors) {
  // Schemas are read from the copy on disk, not from the archive bytes.
  std::vector<SchemaPair> pairs = extract_all_schemas_from_yaml(path);
  if (pairs.empty()) {
    errors.push_back(name + ": no schemas found in YAML; skipping entity creation");
    return false;
  }
  SchemaTypeHints hints = extract_schema_types_from_yaml(path);
  bool ok = true;
  for (const auto& pair : pairs) {
    // Both schema types default to "SQL" when the document gives no hint. Every pair is attempted,
    // even after an earlier pair failed.
    EntityStep step{pipeline_id, pair.source, pair.target, hints.source_type.value_or("SQL"),
                    hints.target_type.value_or("SQL"), path, c.function_folder};
    const std::string shown = pair.source + "->" + pair.target;
    try {
      EntityStepOutcome outcome = c.services.create_entities(step);
      if (!outcome.success) {
        ok = false;
        // An unsuccessful outcome without error text still makes the result false but adds no
        // line.
        if (outcome.error) errors.push_back(name + ": entity creation error for " + shown + ": " + *outcome.error);
      }
      // Functions are compiled only when the package had function sources, and this happens even
      // when entity creation for the pair reported failure.
      if (!c.function_folder.empty()) {
        try {
          c.services.compile_functions(step);
        } catch (const std::exception& e) {
          ok = false;
          errors.push_back(name + ": UDF compilation error for " + shown + ": " + e.what());
        }
      }
    } catch (const std::exception& e) {
      ok = false;
      errors.push_back(name + ": exception during entity creation for " + shown + ": " + e.what());
    }
  }
  return ok;
}

void mark_configured(PipelineDocumentContext& c, const PipelineConfigImportResult& created, bool ok,
                     const std::string& name) {
  // When any entity step failed, the pipeline stays unmarked, and only a warning is logged;
  // nothing is added to the error list.
  if (!ok) {
    log_warning("Import-all: entity creation had errors for pipeline " + created.pipeline_name + " (" +
                created.pipeline_id + ") from " + name);
    return;
  }
  try {
    mark_pipeline_configured(c.services.hub, created.pipeline_id, created.pipeline_name);
    log_info("Marked pipeline " + created.pipeline_name + " (" + created.pipeline_id + ") as configuration completed");
  } catch (const std::exception& e) {
    // A marking failure is only logged, and the pipeline is still returned as imported.
    log_warning("Failed to mark pipeline " + created.pipeline_id + " as configured: " + e.what());
  }
}

}  // namespace

std::map<std::string, Json> pipeline_records(const Json& agents_config) {
  std::map<std::string, Json> records;
  const Json& list = member(agents_config, "pipelines");
  if (list.is_array())
    for (const auto& r : list)
      if (r.is_object() && r.contains("pipelineId") && !r["pipelineId"].is_null()) records[text_of(r["pipelineId"])] = r;
  return records;
}

std::optional<Json> import_pipeline_document(PipelineDocumentContext& c, const ArchiveMember& m,
                                             std::vector<std::string>& errors) {
  const std::string& name = m.name;
  ExportedIdentity identity = exported_identity(m.bytes, name);
  Json record = Json::object();
  // Without a matching record, an empty object goes to agent resolution and naming.
  if (identity.pipeline_id && c.records.count(*identity.pipeline_id)) record = c.records[*identity.pipeline_id];
  Json agents = resolve_pipeline_agents(c.package.agents_config, record, name, errors);
  if (agents.empty()) {
    errors.push_back(name + ": no valid agents could be resolved from the per-pipeline agents mapping; skipping this pipeline.");
    return std::nullopt;
  }
  Json config = {{"pipelineName", import_base_name(record, identity)}, {"agents", agents}};
  PipelineConfigImportResult created;
  try {
    // The config is passed by reference because the import writes deferred-credential fields onto
    // its agent entries.
    created = import_pipeline_config_only(c.services.hub, config);
  } catch (const std::exception& e) {
    errors.push_back(name + ": failed to create pipeline and bind agents: " + e.what());
    return std::nullopt;
  }
  // From here on a summary is always returned, even when later steps fail, because the pipeline
  // already exists in the hub.
  Json summary = {{"pipelineId", created.pipeline_id}, {"pipelineName", created.pipeline_name}};
  upload_certificates(c, name, created, errors);
  std::string path;
  try {
    // The folder is created on the first document that reaches this step and is then reused by
    // later documents through the shared context.
    if (c.session_folder.empty()) c.session_folder = c.services.new_session_folder();
    path = write_document_copy(c.session_folder, m.bytes);
  } catch (const std::exception& e) {
    errors.push_back(name + ": failed to materialize YAML to disk: " + e.what());
    return summary;
  }
  // create_entities_of runs first, and its result alone decides whether the pipeline is marked
  // configured.
  mark_configured(c, created, create_entities_of(c, name, created.pipeline_id, path, errors), name);
  return summary;
}

}  // namespace qv::package
