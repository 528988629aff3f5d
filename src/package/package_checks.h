// Opening a configuration package for import or validation, with the
// refusals in their order: not a readable ZIP archive, no agents
// configuration, agents configuration that is not valid YAML, masked
// passwords (the package was exported without secrets), no agents. Nothing
// is sent to a hub. Thread-safe (stateless).
#pragma once
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/json.h"
#include "package/zip_reader.h"

namespace qv::package {

// A package refused before anything is changed; answered with `status`.
struct PackageRefused : Error {
  PackageRefused(int status, const std::string& detail) : Error(detail), status(status) {}
  int status;
};

// The first sentence of the masked-password refusal.
extern const char* const kMaskedPasswordsRefusal;

struct OpenedPackage {
  std::vector<ArchiveMember> members;  // in archive order
  std::string agents_config_name;
  Json agents_config;                  // a map with a non-empty `agents` list
};

// Throws PackageRefused (400) with the texts "Invalid ZIP archive: ...",
// "Archive does not contain agents-config.yaml", "Failed to parse
// agents-config.yaml: ...", the masked-password refusal followed by the
// agents and fields that need real values, and "agents-config.yaml does not
// contain a non-empty 'agents' list".
OpenedPackage open_package(const std::string& zip_bytes);

}  // namespace qv::package
