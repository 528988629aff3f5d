/*
 * Opens an uploaded package and refuses it with a 400 PackageRefused at the first failed check.
 * The archive is read, the agents configuration is found by find_agents_config and parsed as YAML,
 * and it is checked for masks before its agents list is checked. A masked package is therefore
 * refused for its masks even when its agents list is also missing or empty.
 */
#include "package/package_checks.h"

#include "core/text.h"
#include "package/masked_secrets.h"
#include "package/package_members.h"
#include "yaml/yaml.h"

namespace qv::package {

const char* const kMaskedPasswordsRefusal =
    "Config contains masked passwords (*******). Please replace them with real passwords before importing.";

namespace {

// The refusal names what must be filled in; any masked credential counts,
// not only passwords, since none may reach the hub.
void refuse_masked(const Json& config) {
  std::vector<std::string> fields = masked_agent_fields(config);
  // has_masked_password scans the whole configuration, while the field list covers only the
  // `agents` list. The list is appended only when it is not empty.
  if (!has_masked_password(config) && fields.empty()) return;
  std::string detail = kMaskedPasswordsRefusal;
  if (!fields.empty()) detail += " Agents and fields that need real values: " + join(fields, "; ") + ".";
  throw PackageRefused(400, detail);
}

}  // namespace

OpenedPackage open_package(const std::string& zip_bytes) {
  OpenedPackage package;
  try {
    package.members = read_zip_members(zip_bytes);
  } catch (const ZipReadError& e) {
    throw PackageRefused(400, std::string("Invalid ZIP archive: ") + e.what());
  }
  size_t index = find_agents_config(package.members);
  // find_agents_config signals absence with npos.
  if (index == std::string::npos) throw PackageRefused(400, "Archive does not contain agents-config.yaml");
  package.agents_config_name = package.members[index].name;
  try {
    package.agents_config = yaml_load(package.members[index].bytes);
  } catch (const std::exception& e) {
    throw PackageRefused(400, std::string("Failed to parse agents-config.yaml: ") + e.what());
  }
  refuse_masked(package.agents_config);
  const Json& config = package.agents_config;
  if (!config.is_object() || !config.contains("agents") || !config["agents"].is_array() || config["agents"].empty())
    throw PackageRefused(400, "agents-config.yaml does not contain a non-empty 'agents' list");
  return package;
}

}  // namespace qv::package
