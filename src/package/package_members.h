// How a configuration package's entries are recognised: file-system
// artefacts ("__MACOSX/..." and "._*" files, passed over everywhere), the
// agents configuration, function sources, the users, OIDC and SMTP
// documents, the pipeline documents, and a pipeline document's exported
// identity (from its exportMetadata, else from a "backup_..." file name).
// Thread-safe (stateless).
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "package/zip_reader.h"

namespace qv::package {

// Names of the hub-wide settings documents, never pipeline documents.
extern const char* const kGlobalConfigNames[8];

// "__MACOSX/..." or a last part beginning with "._".
bool is_archive_artefact(const std::string& name);
// The last part of the name without what follows its last ".".
std::string file_stem(const std::string& name);
// The last part of the name.
std::string base_name(const std::string& name);

// The first non-artefact entry whose name ends, in lower case, with
// "agents-config.yaml" / ".yml"; npos when none.
std::size_t find_agents_config(const std::vector<ArchiveMember>& members);
bool is_function_source(const std::string& name);
bool is_pipeline_document(const std::string& name);
// The first non-artefact entry whose file stem is exactly `stem`; npos.
std::size_t find_by_stem(const std::vector<ArchiveMember>& members, const std::string& stem);

// A relative path of plain parts (no absolute path, drive, "..", "." or
// empty part, no backslash): safe to write below a folder.
bool is_safe_member_path(const std::string& name);

// The id a "backup_{name}_{id}[_{yyyymmdd}_{hhmmss}]" stem carries.
std::optional<std::string> pipeline_id_from_backup_stem(const std::string& stem);

struct ExportedIdentity {
  std::optional<std::string> pipeline_id;
  std::optional<std::string> pipeline_name;
};
// From the document's exportMetadata; without one, the id of the file name.
ExportedIdentity exported_identity(const std::string& yaml_text, const std::string& member_name);

}  // namespace qv::package
